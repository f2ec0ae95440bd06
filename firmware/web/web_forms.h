// The forms the pages send: the text up to "^" copied into a bounded buffer,
// split into "XX:value" items at "/".
#pragma once
#include <cstddef>

// Copies the form text up to its first "^" into out. false when it does
// not fit, or when it has no "^": the form's end is missing, and without it
// the rest of the request would run into the last item. Nothing of the form
// is used then.
bool WebFormCopy(const char* form, char* out, size_t size);
// True when text other than the end of the form follows the first "^": a
// value held a "^" and was cut there.
bool WebFormCutByCaret(const char* form);

// Walks the items of a copied form. Each call yields the next item; key is
// its first three characters ("UN:") when it is shaped like a key, else
// empty, and value the rest. false at the end.
struct web_form_item {
  char key[4];
  const char* value;
};
bool WebNextFormItem(char** cursor, web_form_item* item);

// True when the text holds no control character (0x00-0x1F, 0x7F). A text
// the site stores is printed later inside the module's answers, where a
// line break would read to a host as a line of the module's own.
bool WebTextPrintable(const char* text, size_t length);

// Copies value into out when it has min_length to max_length characters.
bool WebTakeValue(const char* value, size_t min_length, size_t max_length, char* out, size_t out_size);
