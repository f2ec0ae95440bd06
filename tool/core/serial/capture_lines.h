// Line-wise reading of a capture text: lines are runs of characters other
// than CR and LF, so no line is ever empty.
#pragma once
#include <string>
#include <string_view>

// True when a and b (null or empty: always) are contained in line.
bool LineHolds(std::string_view line, const char* a, const char* b);

// The first line holding a and b. withUnterminated: the last line counts
// even when no CR or LF ends it. On success *after is the offset just behind
// the line in text.
bool FindCaptureLine(std::string_view text, const char* a, const char* b, bool withUnterminated, std::string* line,
                     size_t* after);

// The line below the first CR- or LF-terminated line holding a and b.
bool FindLineBelow(std::string_view text, const char* a, const char* b, std::string* header, std::string* value);

// The characters of value from column on, up to a blank, CR, LF or the end.
std::string FieldAtColumn(std::string_view value, size_t column);
// The field after the n-th run of blanks followed by another character; for
// n = 0 the line's first field, unless the line starts with a blank.
std::string NthField(std::string_view value, int n);
