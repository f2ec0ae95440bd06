// The dialog's two drawn displays: the elapsed-time digits cut from a glyph
// strip, and the banner whose text fades in with a drop shadow.
#pragma once
#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <chrono>
#include <string>

#include "tool/core/dialog/display_math.h"

// The window icon: a "Q" on the tool's blue.
wxBitmap MakeToolIcon(int size);

// The glyph strip: 13 cells of 26 x 34 pixels (digits, blank, minus, colon).
wxBitmap MakeDigitGlyphStrip();

class DigitDisplay : public wxWindow {
 public:
  DigitDisplay(wxWindow* parent, wxWindowID id);
  // A display only: the keyboard passes it by.
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }
  void SetText(const std::string& text);
  const std::string& Text() const { return text_; }
  bool SetGlyphs(const wxBitmap& strip, int digits);
  // Counts outside 1-10 are ignored; resize 1 fits the window to the count.
  void SetDigits(int digits, int resize);

 private:
  void Resize();
  void OnPaint(wxPaintEvent& event);

  std::string text_;
  wxBitmap glyphs_;
  int cellWidth_ = 0;
  int cellHeight_ = 0;
  int digits_ = 2;
};

class StaticFader : public wxWindow {
 public:
  StaticFader(wxWindow* parent, wxWindowID id);
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }
  void SetFonts(const wxString& face, int height);
  void SetColours(Rgb background, Rgb text);
  void SetShadow(bool on) { shadow_ = on; }
  void SetText(const std::string& text, int steps);
  const std::string& Text() const { return text_; }
  Rgb Background() const { return background_; }

 private:
  int64_t SinceFadeStart() const;
  void OnTimer(wxTimerEvent& event);
  void OnPaint(wxPaintEvent& event);

  bool edge3d_ = true;
  bool shadow_ = false;
  int steps_ = 0;
  Rgb textColour_{0, 0, 60};
  Rgb background_{210, 210, 210};
  wxFont font_;
  std::string text_;
  wxTimer timer_;
  std::chrono::steady_clock::time_point fadeStart_;
};
