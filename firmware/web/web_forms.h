// The forms the pages send: the text up to "^" copied into a bounded buffer,
// split into "XX:value" items at "/".
#pragma once
#include <cstddef>

// Copies the form text up to its first "^" (all of it without one) into
// out. false when it does not fit: nothing of it is used then.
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

// Copies value into out when it has min_length to max_length characters.
bool WebTakeValue(const char* value, size_t min_length, size_t max_length, char* out, size_t out_size);
