// Script functions on texts and numbers.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "tool/core/script/script_functions.h"
#include "tool/core/script/script_text.h"

namespace {

// A null part counts as found, which lets a call leave out a search text; an empty part is found
// too, at position 0.
bool Contains(std::string_view text, const char* part) {
  return part == nullptr || text.find(part) != std::string_view::npos;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

int AF_SetString(char* out, char* text) {
  WriteScriptText(out, ArgText(text));
  return 1;
}

// Copies what lies between the first start marker and the next end marker. A null or empty start
// means from the beginning, a null or empty end means to the end. For "MAC=12;OK" with "=" and
// ";", begin is 4 and finish is 6, giving "12". A marker that is not found returns 0 and leaves
// out untouched.
int AF_GetMidString(char* text, char* start, char* end, char* out) {
  std::string_view whole = ArgText(text);
  size_t begin = 0;
  if (start != nullptr && start[0] != '\0') {
    size_t at = whole.find(start);
    if (at == std::string_view::npos) return 0;
    begin = at + std::strlen(start);
  }
  size_t finish = whole.size();
  if (end != nullptr && end[0] != '\0') {
    // Searching from begin skips end markers that come earlier, and keeps finish - begin from
    // going below zero.
    finish = whole.find(end, begin);
    if (finish == std::string_view::npos) return 0;
  }
  WriteScriptText(out, whole.substr(begin, finish - begin));
  return 1;
}

int AF_TrimString(char* out, char* text) {
  TrimCopy(out, text);
  return 1;
}

int AF_TrimSelfString(char* text) {
  TrimCopy(text, text);
  return 1;
}

int AF_FindString(char* text, char* a, char* b) {
  std::string_view whole = ArgText(text);
  return Contains(whole, a) && Contains(whole, b) ? 1 : 0;
}

int AF_CompareString(char* a, char* b) { return ArgText(a) == ArgText(b) ? 1 : 0; }

int AF_ReplaceString(char* text, char* old_text, char* new_text) {
  std::string_view old_part = ArgText(old_text);
  // An empty old_part must leave here: it would be found at 0 again and again without rest getting
  // shorter.
  if (text == nullptr || old_part.empty()) return 1;
  std::string_view new_part = ArgText(new_text);
  // The result is built apart because rest still views text, which is overwritten only at the end.
  // Inserted text is not searched again: "aaa" with "aa" replaced by "b" gives "ba".
  std::string result;
  std::string_view rest = text;
  for (size_t at; (at = rest.find(old_part)) != std::string_view::npos; rest.remove_prefix(at + old_part.size())) {
    result.append(rest.substr(0, at));
    result.append(new_part);
  }
  result.append(rest);
  WriteScriptText(text, result);
  return 1;
}

int AF_CompareInteger(int32_t a, int32_t b) { return a == b ? 1 : 0; }

// Returns 1 when the first number is greater than or equal to the second, not just when they
// match.
int AF_Compare2Integer(char* a, char* b) { return LeadingNumber(ArgText(a)) >= LeadingNumber(ArgText(b)) ? 1 : 0; }

int AF_PickCharAndCompare(char* text, int32_t pos, char* c) {
  std::string_view whole = ArgText(text);
  // A position outside the text matches nothing.
  if (pos < 0 || static_cast<size_t>(pos) >= whole.size() || c == nullptr) return 0;
  return whole[static_cast<size_t>(pos)] == c[0] ? 1 : 0;
}

int AF_MakeString(char* out, char* a, char* b, char* c, char* d, char* e) {
  // Joined completely before the write, so out may be one of the parts as well.
  std::string joined;
  for (const char* part : {a, b, c, d, e}) joined.append(ArgText(part));
  WriteScriptText(out, joined);
  return 0;
}

int AF_Make2HexString(char* out, int32_t n) {
  char text[16];
  // Two digits is a minimum, not a limit: 10 gives "0A", 300 gives "12C" and -1 gives "FFFFFFFF".
  std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(n));
  WriteScriptText(out, UpperCase(text));
  return 1;
}

int AF_Make2DecString(char* out, int32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%dX", n);
  WriteScriptText(out, text);
  return 1;
}

int AF_CurrentTimeString(char* out) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", local.tm_year % 100, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  WriteScriptText(out, text);
  return 1;
}

// True once a exceeds b: with b = 3, a = 3 gives 0 and a = 4 gives 1. The 64-bit sum keeps b + 1
// from overflowing at the largest b.
int AF_CheckRetry(int32_t a, int32_t b) { return static_cast<int64_t>(a) >= static_cast<int64_t>(b) + 1 ? 1 : 0; }

int AF_SeperateString(char* text, char* sep, char* before, char* after) {
  std::string_view whole = ArgText(text);
  std::string_view separator = ArgText(sep);
  size_t at = whole.find(separator);
  if (at == std::string_view::npos) return 0;
  // Both halves are copied before either is written, since before or after may be the same buffer
  // as text. Only the first separator splits: "k=a=b" at "=" gives "k" and "a=b".
  std::string head(whole.substr(0, at));
  std::string tail(whole.substr(at + separator.size()));
  WriteScriptText(before, head);
  WriteScriptText(after, tail);
  return 1;
}

int AF_IncreaseString(char* value, char* reset, char* max) {
  int64_t current = LeadingNumber(ArgText(value));
  int32_t top = LeadingNumber(ArgText(max));
  bool unbounded = ArgText(reset).empty() && ArgText(max).empty();
  // Counts up while below max, then goes back to reset: with reset 1 and max 9, 8 becomes 9 and 9
  // becomes 1. With both left empty there is no upper bound.
  int64_t next = (unbounded || current < top) ? current + 1 : LeadingNumber(ArgText(reset));
  WriteScriptText(value, std::to_string(static_cast<int32_t>(next)));
  return 1;
}
