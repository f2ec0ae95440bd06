/*
 * Adds text to a multi-line control by inserting into the GTK text buffer behind it instead of
 * using the toolkit's append. AppendInPlace finds the text view inside the control's outer widget,
 * and FormatTag supplies the tag that carries colour and font. A control built differently gets
 * the ordinary append.
 */
#include "tool/gui/console_view.h"

#include <gtk/gtk.h>

namespace {

// One tag per colour and font, kept in the buffer's tag table by name.
GtkTextTag* FormatTag(GtkTextBuffer* buffer, const wxTextAttr& format) {
  const wxColour colour = format.GetTextColour();
  const wxString font = format.GetFont().IsOk() ? format.GetFont().GetNativeFontInfoDesc() : wxString();
  // Colour and font are both in the name, so two formats share a tag when both agree, and repeated
  // appends do not grow the table.
  const wxString name = "quorvex " + colour.GetAsString(wxC2S_HTML_SYNTAX) + " " + font;
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
  if (GtkTextTag* tag = gtk_text_tag_table_lookup(table, name.utf8_str())) return tag;
  GtkTextTag* tag = gtk_text_buffer_create_tag(buffer, name.utf8_str(), "foreground",
                                               colour.GetAsString(wxC2S_HTML_SYNTAX).utf8_str().data(), nullptr);
  if (!font.empty()) g_object_set(tag, "font", font.utf8_str().data(), nullptr);
  return tag;
}

}  // namespace

void AppendInPlace(wxTextCtrl* view, const wxString& text, const wxTextAttr& format) {
  // The multi-line control is a text view inside a scrolled window.
  GtkWidget* outer = static_cast<GtkWidget*>(view->GetHandle());
  GtkWidget* inner = outer != nullptr && GTK_IS_BIN(outer) ? gtk_bin_get_child(GTK_BIN(outer)) : nullptr;
  if (inner == nullptr || !GTK_IS_TEXT_VIEW(inner)) {
    view->SetDefaultStyle(format);
    view->AppendText(text);
    return;
  }
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(inner));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  const wxScopedCharBuffer utf8 = text.utf8_str();
  // GTK takes the length in bytes, not characters, so it comes from the UTF-8 buffer.
  gtk_text_buffer_insert_with_tags(buffer, &end, utf8.data(), static_cast<gint>(utf8.length()),
                                   FormatTag(buffer, format), nullptr);
}
