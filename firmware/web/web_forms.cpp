// Key-value forms of the settings pages.
#include "firmware/web/web_forms.h"

#include <cstring>

// The length must stay below size to leave room for the terminator: a size of 8 takes 7
// characters. On failure out becomes an empty string if it has any room.
bool WebFormCopy(const char* form, char* out, size_t size) {
  const char* end = std::strchr(form, '^');
  const size_t length = end ? static_cast<size_t>(end - form) : 0;
  if (size == 0 || !end || length >= size) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  std::memcpy(out, form, length);
  out[length] = '\0';
  return true;
}

bool WebFormCutByCaret(const char* form) {
  const char* end = std::strchr(form, '^');
  if (!end) return false;
  // Line ends and spaces after the caret belong to the request, not to a value.
  for (const char* rest = end + 1; *rest; ++rest) {
    if (*rest != '\r' && *rest != '\n' && *rest != ' ') return true;
  }
  return false;
}

// Works in place: each "/" becomes a terminator and value points into the form, which must outlive
// the item. "UN:bob/PW:x" yields "UN:" with "bob" and leaves the cursor at "PW:x".
bool WebNextFormItem(char** cursor, web_form_item* item) {
  char* at = *cursor;
  if (!at || *at == '\0') return false;
  char* slash = std::strchr(at, '/');
  if (slash) {
    *slash = '\0';
    *cursor = slash + 1;
  } else {
    *cursor = at + std::strlen(at);
  }
  // The length test comes first, so at[2] is never read past a short item's end.
  const bool keyed = std::strlen(at) >= 3 && at[2] == ':';
  if (keyed) {
    std::memcpy(item->key, at, 3);
    item->key[3] = '\0';
    item->value = at + 3;
  } else {
    item->key[0] = '\0';
    item->value = at;
  }
  return true;
}

bool WebTextPrintable(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool WebTakeValue(const char* value, size_t min_length, size_t max_length, char* out, size_t out_size) {
  const size_t length = std::strlen(value);
  if (length < min_length || length > max_length || length >= out_size) return false;
  std::memcpy(out, value, length + 1);
  return true;
}
