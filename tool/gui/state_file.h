// The test-only state file of the windows: what a window shows, one fact a
// line (texts through EscapeLineText), replaced in one step so that a
// reader never sees half of it.
#pragma once
#include <string>

// Replaces the file at path with state and the closing "end" line.
void ReplaceStateFile(const std::string& path, const std::string& state);
