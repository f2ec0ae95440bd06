// Writing page fragments into a reply stream: plain and formatted text,
// escaped outside text, and the result and message tables the settings
// pages answer with.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/net/http_server.h"

void WebWrite(http_stream* stream, const char* text);
void WebWriteBytes(http_stream* stream, const void* bytes, size_t length);
// Formatted text of at most 1023 characters (longer output is cut).
void WebPrintf(http_stream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text from outside as HTML character data or an attribute value.
void WebWriteHtmlEscaped(http_stream* stream, const char* text, size_t length);
// Bytes from outside as the content of a double-quoted script string that
// holds the same text: a quote, a backslash, "<" and every other byte
// outside 0x20-0x7E become escapes, so the text can end neither the string
// nor the script. A UTF-8 sequence becomes its character ("\u00E9", a pair
// of escapes beyond U+FFFF); a byte that is not part of one becomes the lone
// surrogate U+DC80 + (byte - 0x80), which no character decodes to, so the
// page can send the very bytes back (name_to_uri in the script library).
void WebWriteScriptString(http_stream* stream, const void* bytes, size_t length);

// The red message cell's table; with_reset puts the WiFi20_Reset() script
// in front, which makes the page restart the module.
void WebWriteMessage(http_stream* stream, const char* message, bool with_reset);
// The result table of a settings page: its send button, and on success the
// "Next_Step" button to next_page.
struct web_send_button {
  const char* id;
  const char* value;
  const char* css_class;
  const char* onclick;
};
void WebWriteResultSuccess(http_stream* stream, const web_send_button& button, const char* next_page);
void WebWriteResultFailure(http_stream* stream, const web_send_button& button);

constexpr char WEB_MSG_LOGIN_FAIL[] = "Fail:Login information is wrong";
constexpr char WEB_MSG_SETTING_FAIL[] = "Fail:Setting value is wrong";
