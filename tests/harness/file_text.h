// A whole file as bytes in a string, for tests that compare or parse what a
// program wrote.
#pragma once
#include <string>

// Empty when the file cannot be read.
std::string ReadFile(const std::string& path);
