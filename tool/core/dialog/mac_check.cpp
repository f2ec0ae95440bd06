/*
 * Checks that a scanned MAC label follows the last accepted one by a set step. CheckScannedLabel
 * tests the label's form and converts it, then CheckMacSequence parses the step, advances a copy
 * of the last MAC with AdvanceMacText and compares the two. No state is kept here: the caller must
 * pass the returned lastMac to the next check.
 */
#include "tool/core/dialog/mac_check.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/core/functions/mac_text.h"

namespace {

constexpr size_t kMacTextLength = 17;

std::string TrimBlanksAndTabs(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string Capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

bool IsBarCodeLabel(const std::string& text) {
  if (text.size() != 12) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string MacToColonForm(const std::string& label) {
  std::string mac;
  for (size_t i = 0; i < label.size(); i += 2) {
    if (i > 0) mac += ':';
    mac += label.substr(i, 2);
  }
  return mac;
}

bool AdvanceMacText(std::string* mac, long n) {
  std::string text = TrimBlanksAndTabs(*mac);
  if (text.size() != kMacTextLength || n < 0 || n > kMaxMacStep) return false;
  // Steps are taken one at a time only up to the low octet's wrap; the rest
  // goes through the carry of StepMacText, so a large step costs little.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // In the 17-character form, positions 15 and 16 hold the two digits of the low octet.
  char low[3] = {text[15], text[16], '\0'};
  long octet = std::strtol(low, nullptr, 16);
  while (n > 0) {
    // Advancing ...:44:fe by 3 finds room for 1, so the carry branch uses up 2 steps and reaches
    // ...:45:00; the last step then gives ...:45:01. Each carry round takes at most 256 steps, so
    // the largest step needs about 65536 rounds.
    long room = 255 - octet;
    if (n <= room) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02lx", octet + n);
      text[15] = pair[0];
      text[16] = pair[1];
      n = 0;
      break;
    }
    // Up to ff, then one more step carries into the octets above.
    n -= room + 1;
    text[15] = 'f';
    text[16] = 'f';
    // The work is done on a copy, so a failed carry leaves the caller's text unchanged.
    if (!StepMacText(&text, 1)) return false;
    octet = 0;
  }
  *mac = text;
  return true;
}

int IncrementMacText(char* mac) {
  std::string text = mac;
  if (!AdvanceMacText(&text, 1)) return 0;
  // The result is 17 characters and its terminator, never longer than the text that came in, since
  // trimming can only shorten it.
  std::memcpy(mac, text.c_str(), text.size() + 1);
  return 1;
}

long ParseMacStep(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // Text after the digits is ignored, so "12abc" counts as 12. A negative number too large for the
  // type also ends here, as strtoll then returns its lowest value.
  if (end == text.c_str() || value <= 0) return 0;
  // The value returned is not 0, so the comparison stays on and AdvanceMacText refuses it, which
  // leads to error 1.
  if (errno == ERANGE || value > kMaxMacStep) return kMaxMacStep + 1;
  return static_cast<long>(value);
}

MacCheckResult CheckMacSequence(const std::string& lastMac, const std::string& scanned, const std::string& step) {
  MacCheckResult result;
  result.lastMac = lastMac;
  long n = ParseMacStep(step);
  if (n <= 0) {
    // With the comparison off, the scanned text is accepted unchecked and becomes the base for the
    // next label.
    result.lastMac = scanned;
    return result;
  }
  std::string expected = lastMac;
  if (!AdvanceMacText(&expected, n)) {
    result.error = 1;
    result.banner = "Read MAC Error(1)";
    result.trace = "Check MAC 2-1 : MACBufferIncrease error";
    return result;
  }
  // AdvanceMacText returns lower case while the scan keeps its own, so both are raised before
  // comparing.
  std::string want = Capitals(expected);
  std::string got = Capitals(scanned);
  if (want != got) {
    result.error = 2;
    result.banner = "Read MAC Error(2)";
    result.trace = "Check MAC 4 : " + want + ", " + got;
    return result;
  }
  // Both error returns keep the old lastMac, so the next scan is still measured against the last
  // accepted label.
  result.lastMac = scanned;
  return result;
}

MacCheckResult CheckScannedLabel(const std::string& lastMac, const std::string& label, const std::string& step) {
  // The form is tested before the step is looked at, so a malformed label is refused even with the
  // comparison off.
  if (IsBarCodeLabel(label)) return CheckMacSequence(lastMac, MacToColonForm(label), step);
  MacCheckResult result;
  result.lastMac = lastMac;
  result.error = 2;
  result.banner = "Read MAC Error(2)";
  result.trace = "Check MAC 3 : not a MAC label : " + label;
  return result;
}
