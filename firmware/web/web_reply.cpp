// Fragments of the settings pages' replies.
#include "firmware/web/web_reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Opens a table that each reply function must see closed, either in its own last text or through
// write_result_row.
constexpr char kTableOpen[] = "<table style=\"margin-left:auto;margin-right:auto;\">";
constexpr char kRedCell[] = "<td style=\"color:#ff0000;font:bold 12px/100% Verdana, Arial, Helvetica, sans-serif\">";
constexpr char kResetScript[] =
    "\r\n\t<script language=\"JavaScript\" type=\"text/javascript\">\r\n\t\tWiFi20_Reset();\r\n\t</script>";

// The button's texts go into the page unescaped, and the id stands without quotes, so it has to be
// a single word.
void write_button_cell(http_stream* stream, const web_send_button& button) {
  WebPrintf(stream, "\t\t<td><input type=\"button\" id=%s value=\"%s\" class=\"%s\" onclick=\"%s\"></td>\r\n",
            button.id, button.value, button.css_class, button.onclick);
}

// The length of the well-formed UTF-8 sequence of two to four bytes at in
// (at most left bytes) and its code point; 0 when there is none: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate or
// a code point beyond U+10FFFF.
size_t utf8_sequence(const uint8_t* in, size_t left, uint32_t* code_point) {
  // Reads the first byte unchecked, so left must be at least 1.
  const uint8_t lead = in[0];
  size_t length = 0;
  uint32_t minimum = 0;
  // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For C3 A9 that
  // gives 3, then 3 << 6 | 0x29 = 0xE9.
  uint32_t value = lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((in[k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (in[k] & 0x3Fu);
  }
  // Catches what the lead byte can't show: E0 80 80 is overlong, ED A0 80 gives the surrogate
  // 0xD800, and F4 90 80 80 gives 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

// Also closes the table its caller opened, so it must come last.
void write_result_row(http_stream* stream, const char* label, const char* result) {
  WebPrintf(stream,
            "\t<tr>\t\t\r\n\t\t<td style=width:20px\">%s</td>\r\n"
            "\t\t<td><input type=\"text\" name = result id=resp_result value =\"%s\"></td>\r\n\t</tr>\r\n</table>",
            label, result);
}

}  // namespace

void WebWriteBytes(http_stream* stream, const void* bytes, size_t length) { http_stream_write(stream, bytes, length); }

void WebWrite(http_stream* stream, const char* text) { WebWriteBytes(stream, text, std::strlen(text)); }

void WebPrintf(http_stream* stream, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // The result is the length the full text would need, which may exceed the buffer; the write
  // below then sends just the first 1023 characters. Longer texts belong in WebWrite.
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length <= 0) return;
  const size_t written = static_cast<size_t>(length);
  WebWriteBytes(stream, text, written < sizeof text ? written : sizeof text - 1);
}

// Works in one pass over the input, so the ampersands it writes are not escaped again.
void WebWriteHtmlEscaped(http_stream* stream, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    switch (text[i]) {
      case '<': WebWrite(stream, "&lt;"); break;
      case '>': WebWrite(stream, "&gt;"); break;
      case '&': WebWrite(stream, "&amp;"); break;
      case '"': WebWrite(stream, "&quot;"); break;
      case '\'': WebWrite(stream, "&#39;"); break;
      default: WebWriteBytes(stream, text + i, 1); break;
    }
  }
}

void WebWriteScriptString(http_stream* stream, const void* bytes, size_t length) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length;) {
    const uint8_t c = in[i];
    if (c < 0x80) {
      // Both quote kinds and the backslash are escaped so the text can't end its string, and '<'
      // so it can't form a closing script tag. The escape has exactly two hex digits, so a digit
      // that follows isn't drawn into it.
      if (c == '"' || c == '\\' || c == '<' || c == '\'' || c < 0x20 || c == 0x7F) {
        WebPrintf(stream, "\\x%02X", c);
      } else {
        WebWriteBytes(stream, &c, 1);
      }
      ++i;
      continue;
    }
    uint32_t code_point = 0;
    const size_t sequence = utf8_sequence(in + i, length - i, &code_point);
    if (sequence == 0) {
      // A byte outside valid UTF-8 becomes a lone low surrogate, 0xFF giving DCFF, which no valid
      // sequence produces. Only this byte is skipped, and decoding resumes at the next.
      WebPrintf(stream, "\\u%04X", 0xDC00u + c);
      ++i;
    } else if (code_point > 0xFFFF) {
      // Script escapes hold 16 bits, so higher code points need a surrogate pair: U+1F600 leaves
      // 0xF600, which gives D83D and DE00.
      const uint32_t above = code_point - 0x10000;
      WebPrintf(stream, "\\u%04X\\u%04X", 0xD800u + (above >> 10), 0xDC00u + (above & 0x3FF));
      i += sequence;
    } else {
      WebPrintf(stream, "\\u%04X", code_point);
      i += sequence;
    }
  }
}

// The message is inserted as HTML without escaping, so outside text must be escaped before it gets
// here.
void WebWriteMessage(http_stream* stream, const char* message, bool with_reset) {
  WebWrite(stream, kTableOpen);
  if (with_reset) {
    WebWrite(stream, kResetScript);
    WebPrintf(stream, "\r\n\t<tr>\r\n\t\t%s%s</td>\r\n\t</tr>\r\n</table>\r\n", kRedCell, message);
  } else {
    WebPrintf(stream, " \r\n\t<tr>%s%s</td></tr>\r\n</table>\r\n\r\n", kRedCell, message);
  }
}

void WebWriteResultSuccess(http_stream* stream, const web_send_button& button, const char* next_page) {
  WebWrite(stream, kTableOpen);
  WebWrite(stream, " \r\n\t<tr>\r\n");
  write_button_cell(stream, button);
  WebPrintf(stream,
            "\t\t<td><input type=\"button\", id=next_btn value=\"Next_Step\" class=\"next_btn\" "
            "onclick=\"document.location.href='%s'\"/></td>\r\n\t</tr>\r\n",
            next_page);
  write_result_row(stream, "Setting Result", "Success");
}

// Same layout as the success reply but without the button to the next page, so only the given
// button is offered.
void WebWriteResultFailure(http_stream* stream, const web_send_button& button) {
  WebWrite(stream, kTableOpen);
  WebWrite(stream, " \r\n\t<tr>\r\n");
  write_button_cell(stream, button);
  WebWrite(stream, "\t</tr>\r\n");
  write_result_row(stream, "Result", WEB_MSG_SETTING_FAIL);
}
