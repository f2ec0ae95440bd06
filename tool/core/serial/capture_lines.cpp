/*
 * Searches a capture by character offsets and cuts lines and fields out of it. FindLineBelow uses
 * the offset that FindCaptureLine returns to reach the next line, and the two field functions then
 * cut one piece from a line.
 */
#include "tool/core/serial/capture_lines.h"

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool LineHolds(std::string_view line, const char* a, const char* b) {
  auto holds = [&](const char* part) { return part == nullptr || line.find(part) != std::string_view::npos; };
  return holds(a) && holds(b);
}

bool FindCaptureLine(std::string_view text, const char* a, const char* b, bool withUnterminated, std::string* line,
                     size_t* after) {
  size_t start = 0;
  // The index runs one past the last character, so the end of the text closes the final line too.
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool at_end = i == text.size();
    if (!at_end && !IsLineEnd(text[i])) continue;
    // An empty run, such as the gap between CR and LF, is skipped here.
    if (i > start && (!at_end || withUnterminated)) {
      std::string_view candidate = text.substr(start, i - start);
      if (LineHolds(candidate, a, b)) {
        *line = candidate;
        *after = i;
        return true;
      }
    }
    start = i + 1;
  }
  return false;
}

bool FindLineBelow(std::string_view text, const char* a, const char* b, std::string* header, std::string* value) {
  size_t after = 0;
  // The header must be terminated, but the line below it is taken up to the end of the text even
  // if it is still arriving.
  if (!FindCaptureLine(text, a, b, false, header, &after)) return false;
  while (after < text.size() && IsLineEnd(text[after])) ++after;
  size_t end = after;
  while (end < text.size() && !IsLineEnd(text[end])) ++end;
  *value = text.substr(after, end - after);
  return true;
}

std::string FieldAtColumn(std::string_view value, size_t column) {
  if (column >= value.size()) return {};
  size_t end = column;
  while (end < value.size() && !IsBlank(value[end]) && !IsLineEnd(value[end])) ++end;
  return std::string(value.substr(column, end - column));
}

std::string NthField(std::string_view value, int n) {
  size_t at = 0;
  if (n <= 0) {
    if (value.empty() || IsBlank(value[0])) return {};
  } else {
    int runs = 0;
    size_t i = 0;
    while (runs < n) {
      while (i < value.size() && !IsBlank(value[i])) ++i;
      if (i >= value.size()) return {};
      while (i < value.size() && IsBlank(value[i])) ++i;
      // With "a  b " field 1 is "b", while field 2 is empty because the last blank leads nowhere.
      if (i >= value.size()) return {};  // blanks at the end start no field
      ++runs;
    }
    at = i;
  }
  size_t end = at;
  while (end < value.size() && !IsBlank(value[end])) ++end;
  return std::string(value.substr(at, end - at));
}
