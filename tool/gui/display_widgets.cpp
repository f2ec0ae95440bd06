/*
 * Draws the digit strip, the window icon and two display widgets. DigitDisplay turns its text into
 * cell numbers and copies those cells from the strip, so it needs SetGlyphs before it shows
 * digits. StaticFader restarts a clock at each SetText and works out its colours from the elapsed
 * time whenever it paints; its timer just asks for repaints. Both paint their whole area
 * themselves.
 */
#include "tool/gui/display_widgets.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

namespace {

constexpr int kCellWidth = 26;
constexpr int kCellHeight = 34;
constexpr int kFaderTimerMs = 10;
constexpr int kFaderTimerSpanMs = 1000;

wxColour ToWx(Rgb c) {
  return wxColour(static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g), static_cast<unsigned char>(c.b));
}

// Seven segments a-g as rectangles within a cell.
void DrawSegments(wxDC& dc, int x0, unsigned mask) {
  // For x0 = 0 this gives l 5, r 21, t 3, m 17 and b 31, so the top bar starts at x 8 and is 10
  // pixels wide.
  const int l = x0 + 5, r = x0 + kCellWidth - 5, t = 3, m = kCellHeight / 2, b = kCellHeight - 3, w = 3;
  const wxRect segments[7] = {
      wxRect(l + w, t, r - l - 2 * w, w),      // a top
      wxRect(r - w, t + w, w, m - t - w),      // b top right
      wxRect(r - w, m + 1, w, b - m - w - 1),  // c bottom right
      wxRect(l + w, b - w, r - l - 2 * w, w),  // d bottom
      wxRect(l, m + 1, w, b - m - w - 1),      // e bottom left
      wxRect(l, t + w, w, m - t - w),          // f top left
      wxRect(l + w, m - 1, r - l - 2 * w, w),  // g middle
  };
  for (int s = 0; s < 7; ++s) {
    // Bit 0 of the mask is segment a and bit 6 is g, so the 0x40 of the minus cell draws the
    // middle bar alone.
    if (mask & (1u << s)) dc.DrawRectangle(segments[s]);
  }
}

}  // namespace

wxBitmap MakeDigitGlyphStrip() {
  static const unsigned kDigitSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  wxBitmap strip(kCellWidth * kDigitCellCount, kCellHeight);
  wxMemoryDC dc(strip);
  dc.SetBackground(wxBrush(wxColour(24, 24, 24)));
  dc.Clear();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxColour(60, 220, 90)));
  for (int digit = 0; digit < 10; ++digit) DrawSegments(dc, digit * kCellWidth, kDigitSegments[digit]);
  DrawSegments(dc, kMinusCell * kCellWidth, 0x40);
  // The dots are 4 pixels square and start 11 pixels into the cell (13 - 2), at heights 9 and 20.
  // The blank cell is not drawn on and keeps the background.
  const int colonX = kColonCell * kCellWidth + kCellWidth / 2 - 2;
  dc.DrawRectangle(colonX, kCellHeight / 3 - 2, 4, 4);
  dc.DrawRectangle(colonX, kCellHeight * 2 / 3 - 2, 4, 4);
  // The bitmap must leave the memory DC before it is handed out, since a selected bitmap is not
  // free for other use.
  dc.SelectObject(wxNullBitmap);
  return strip;
}

wxBitmap MakeToolIcon(int size) {
  wxBitmap icon(size, size);
  wxMemoryDC dc(icon);
  dc.SetBackground(wxBrush(wxColour(42, 93, 159)));
  dc.Clear();
  dc.SetTextForeground(*wxWHITE);
  // The letter takes three quarters of the icon: 12 pixels at size 16, 36 at size 48.
  dc.SetFont(wxFont(wxFontInfo(wxSize(0, size * 3 / 4)).Bold().Family(wxFONTFAMILY_SWISS)));
  dc.DrawLabel("Q", wxRect(0, 0, size, size), wxALIGN_CENTER);
  dc.SelectObject(wxNullBitmap);
  return icon;
}

DigitDisplay::DigitDisplay(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN) {
  SetCanFocus(false);
  // wxAutoBufferedPaintDC requires this style; it also stops the toolkit from erasing the window
  // before a paint.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &DigitDisplay::OnPaint, this);
}

void DigitDisplay::SetText(const std::string& text) {
  text_ = text.substr(0, 255);
  Refresh(true);
}

bool DigitDisplay::SetGlyphs(const wxBitmap& strip, int digits) {
  if (!strip.IsOk()) return false;
  glyphs_ = strip;
  // The strip must hold kDigitCellCount cells of equal width; a remainder of the division would be
  // left unused.
  cellWidth_ = strip.GetWidth() / kDigitCellCount;
  cellHeight_ = strip.GetHeight();
  // Comes after the cell sizes, because Resize computes the window from them.
  SetDigits(digits, 1);
  return true;
}

void DigitDisplay::SetDigits(int digits, int resize) {
  if (digits < 1 || digits > 10) return;
  digits_ = digits;
  if (resize == 1) Resize();
}

void DigitDisplay::Resize() {
  // Inside a sizer the window keeps its left and top edges; the size is what
  // the cells need plus a 3-pixel margin all round.
  wxSize size(digits_ * cellWidth_ + 6, cellHeight_ + 6);
  // Eight cells of 26 x 34 pixels need 214 x 40. The minimum is set as well, so that a sizer does
  // not squeeze the cells.
  SetMinClientSize(size);
  SetClientSize(size);
  Refresh();
}

void DigitDisplay::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(wxColour(24, 24, 24)));
  dc.Clear();
  if (!glyphs_.IsOk()) return;
  wxMemoryDC source(glyphs_);
  std::vector<int> cells = DigitCells(text_, digits_);
  for (int i = 0; i < digits_; ++i) {
    // DigitCells has to deliver at least digits_ entries. Cell n starts at n * cellWidth_ in the
    // strip, so cell 3 is read from x 78 when cells are 26 wide.
    dc.Blit(3 + i * cellWidth_, 3, cellWidth_, cellHeight_, &source, cells[static_cast<size_t>(i)] * cellWidth_, 0);
  }
}

StaticFader::StaticFader(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), timer_(this) {
  SetCanFocus(false);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  fadeStart_ = std::chrono::steady_clock::now();
  Bind(wxEVT_PAINT, &StaticFader::OnPaint, this);
  Bind(wxEVT_TIMER, &StaticFader::OnTimer, this);
}

void StaticFader::SetFonts(const wxString& face, int height) {
  font_ = wxFont(wxFontInfo(wxSize(0, height)).Bold().Family(wxFONTFAMILY_SWISS).FaceName(face));
  if (!font_.IsOk()) font_ = wxFont(wxFontInfo(wxSize(0, height)).Bold().Family(wxFONTFAMILY_SWISS));
}

// Does not repaint by itself; the colours show with the next paint, such as the one SetText asks
// for.
void StaticFader::SetColours(Rgb background, Rgb text) {
  background_ = background;
  textColour_ = text;
}

void StaticFader::SetText(const std::string& text, int steps) {
  text_ = text;
  steps_ = steps;
  // Setting the same text again also restarts the fade, and Start begins a running timer anew.
  fadeStart_ = std::chrono::steady_clock::now();
  timer_.Start(kFaderTimerMs);
  Refresh(false);
}

int64_t StaticFader::SinceFadeStart() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - fadeStart_).count();
}

void StaticFader::OnTimer(wxTimerEvent&) {
  // The refresh below still follows the stop, so the last frame is painted with more than 1000 ms
  // elapsed.
  if (SinceFadeStart() > kFaderTimerSpanMs) timer_.Stop();
  Refresh(false);
}

void StaticFader::OnPaint(wxPaintEvent&) {
  // Drawn off screen and copied in one step, so the 10 ms repaints of a
  // fade do not flicker.
  wxAutoBufferedPaintDC dc(this);
  const wxRect rect = GetClientRect();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(ToWx(background_)));
  dc.DrawRectangle(rect);
  if (edge3d_) {
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.DrawLine(rect.GetLeft(), rect.GetTop(), rect.GetRight(), rect.GetTop());
    dc.DrawLine(rect.GetLeft(), rect.GetTop(), rect.GetLeft(), rect.GetBottom());
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
    dc.DrawLine(rect.GetLeft(), rect.GetBottom(), rect.GetRight() + 1, rect.GetBottom());
    dc.DrawLine(rect.GetRight(), rect.GetTop(), rect.GetRight(), rect.GetBottom());
  }
  if (text_.empty()) return;
  dc.SetFont(font_);
  wxString text = wxString::FromUTF8(text_.c_str());
  // FromUTF8 gives an empty string for bytes that are not valid UTF-8; they are then shown one
  // character per byte.
  if (text.empty()) text = wxString::From8BitData(text_.c_str());
  const int64_t elapsed = SinceFadeStart();
  const int align = wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;
  if (shadow_) {
    // The shadow is drawn first so that the text covers it. Both texts are centred, so the shifted
    // and narrowed rectangle moves the shadow by one pixel right and down, not two. Both fade from
    // the background with the same elapsed time and stay in step.
    dc.SetTextForeground(ToWx(FadeColour(background_, ShadowColour(background_), steps_, elapsed)));
    dc.DrawLabel(text, wxRect(rect.GetLeft() + 2, rect.GetTop() + 2, rect.GetWidth() - 3, rect.GetHeight() - 2), align);
  }
  dc.SetTextForeground(ToWx(FadeColour(background_, textColour_, steps_, elapsed)));
  dc.DrawLabel(text, wxRect(rect.GetLeft(), rect.GetTop(), rect.GetWidth() - 1, rect.GetHeight()), align);
}
