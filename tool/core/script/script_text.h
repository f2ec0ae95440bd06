// Texts that script functions receive and write: every text argument, and
// every parameter slot, is a buffer of kScriptTextSize bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kScriptTextSize = 256;
constexpr size_t kMaxScriptText = kScriptTextSize - 1;

// Writes a result into a text argument, cut to kMaxScriptText characters.
// A null out (an argument the call left out) receives nothing.
void WriteScriptText(char* out, std::string_view text);

// A text argument as a view; an omitted one (null) reads as empty.
inline std::string_view ArgText(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// A text argument for "%s"; an omitted one gives the empty text.
inline const char* ArgCStr(const char* text) { return text != nullptr ? text : ""; }

// Leading and trailing spaces and tabs removed (only those two count here).
std::string_view TrimBlanks(std::string_view text);
// Copies in without its leading and trailing spaces and tabs into out, which
// holds kScriptTextSize bytes.
void TrimCopy(char* out, const char* in);

// The decimal number at the start of a text: optional sign and digits, 0 when
// there are none; values beyond 32 bits saturate.
int32_t LeadingNumber(std::string_view text);

// Waits ms milliseconds, or less when the script is stopped meanwhile.
void ScriptSleep(int32_t ms);
