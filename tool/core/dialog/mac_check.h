// The bar-code label check: a scanned 12-digit MAC label becomes the colon
// form, and with a step set it must follow the last accepted label by
// exactly that step.
#pragma once
#include <string>

// Exactly 12 hexadecimal digits.
bool IsBarCodeLabel(const std::string& text);
// "0011aaBBccdd" -> "00:11:aa:BB:cc:dd" (case kept); text must be 12 long.
std::string MacToColonForm(const std::string& label);

// Blanks and tabs trimmed, lower case, then the last three octets advanced by
// one with carry. Returns 1 with the result in place, or 0 (text unchanged)
// when it is not a 17-character MAC text or already ends in ff:ff:ff.
// The buffer holds at least 18 bytes.
int IncrementMacText(char* mac);
// The same for a step of n >= 0; false when the result would leave ff:ff:ff.
bool AdvanceMacText(std::string* mac, long n);

// The largest step the last three octets can take.
constexpr long kMaxMacStep = 0xFFFFFF;
// The step as UserData6 gives it: a decimal number, 0 (comparison off) for no
// number and for 0 or below; a number above kMaxMacStep is kept as
// kMaxMacStep + 1, which no MAC can be advanced by.
long ParseMacStep(const std::string& text);

struct MacCheckResult {
  int error = 0;       // 0 accepted, 1 the expected MAC cannot be made, 2 another MAC
  std::string banner;  // "Read MAC Error(1)" / "Read MAC Error(2)"
  std::string trace;
  std::string lastMac;  // the last accepted MAC after the check
};

// lastMac: the last accepted MAC; scanned: the UserData5 text; step: the
// UserData6 text.
MacCheckResult CheckMacSequence(const std::string& lastMac, const std::string& scanned, const std::string& step);

// A label scanned into the MAC field (UserData5) with Enter: one that is not
// 12 hexadecimal digits is refused as "Read MAC Error(2)", like a label out
// of sequence; any other goes through CheckMacSequence in its colon form.
MacCheckResult CheckScannedLabel(const std::string& lastMac, const std::string& label, const std::string& step);
