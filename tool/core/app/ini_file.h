// Settings file in the Windows private-profile format: [Section] headers and
// key=value lines. Section and key names compare without regard to case,
// values are trimmed and lose one pair of surrounding quotes, and nothing is
// cached: every read opens the file again, so a hand edit counts at once.
#pragma once
#include <string>

constexpr size_t kMaxIniValue = 255;

// The value of the first matching key in the first matching section, cut to
// kMaxIniValue characters; the default when the file, section or key is absent.
std::string IniReadString(const char* section, const char* key, const char* fallback, const std::string& file);
// The same, trimmed but with its quotes and at its whole length: for stores
// that give quotes a meaning of their own.
std::string IniReadRawString(const char* section, const char* key, const std::string& file);
// The decimal number at the start of the value (0 when there is none); the
// default when the key is absent.
int IniReadInt(const char* section, const char* key, int fallback, const std::string& file);
// Sets a key, adding the key or the section when absent. The file is
// replaced in one step (written beside it, then renamed), so a reader never
// sees it half-written. False when it could not be written.
bool IniWriteString(const char* section, const char* key, const char* value, const std::string& file);
