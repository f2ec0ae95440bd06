// The test-only state file of the windows: what a window shows, one fact a
// line, replaced in one step so that a reader never sees half of it.
#pragma once
#include <string>

// A text as one line of the state file: backslash, line breaks and tabs
// written as escapes.
std::string EscapeStateText(const std::string& text);

// Replaces the file at path with state and the closing "end" line.
void ReplaceStateFile(const std::string& path, const std::string& state);
