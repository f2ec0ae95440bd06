// A text as one line of a file and back: backslash, line breaks and tabs
// written as escapes (\\, \n, \r, \t).
#pragma once
#include <string>

std::string EscapeLineText(const std::string& text);
// The reverse. A backslash before any other character stands for that
// character; one at the very end stays.
std::string UnescapeLineText(const std::string& line);
