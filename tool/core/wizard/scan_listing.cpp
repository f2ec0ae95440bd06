/*
 * Cuts a comma-separated listing into rows, first at line feeds, then at commas, trimming each
 * piece. The rows can then be sorted in place by a chosen column, which the comparison reads
 * through ScanRowField. Separate helpers strip echo text from a module answer and read typed
 * numbers leniently. Nothing is kept between calls.
 */
#include "tool/core/wizard/scan_listing.h"

#include <algorithm>
#include <cctype>
#include <climits>

const char* const kScanColumnTitles[kScanColumns] = {"BSSID", "SSID", "Chan", "RSSI", "Security", "Mode"};
const int kScanColumnWidths[kScanColumns] = {100, 100, 40, 40, 70, 70};

namespace {

// The search restarts from the beginning after each cut, so text that a cut joins goes too:
// "ATATI2I2" ends up empty. The part must not be empty, or the loop would not end.
void RemoveAll(std::string* text, const std::string& part) {
  for (size_t at; (at = text->find(part)) != std::string::npos;) text->erase(at, part.size());
}

std::string Trim(const std::string& text) {
  // The carriage return is among the blanks, so a line cut at its line feed also loses the "\r"
  // before it.
  const char* blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Pieces between separators; a run of separators counts as one.
std::vector<std::string> Pieces(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    if (end > at) pieces.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}

int CompareNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::string CleanFindAnswer(std::string buffer) {
  RemoveAll(&buffer, "ATI2");
  RemoveAll(&buffer, "\r\n[OK]");
  return buffer;
}

std::vector<ScanRow> ParseScanListing(const std::string& listing) {
  std::vector<ScanRow> rows;
  for (const std::string& line : Pieces(listing, '\n')) {
    std::string fields[6];
    std::vector<std::string> pieces = Pieces(line, ',');
    for (size_t i = 0; i < pieces.size() && i < 6; ++i) fields[i] = Trim(pieces[i]);
    if (fields[0].empty() || fields[3].empty()) continue;
    // Mode is fourth in the listing but last in ScanRow, hence the order of the indexes.
    rows.push_back(ScanRow{fields[0], fields[1], fields[2], fields[4], fields[5], fields[3]});
  }
  return rows;
}

const std::string& ScanRowField(const ScanRow& row, int column) {
  switch (column) {
    case kColBssid: return row.bssid;
    case kColSsid: return row.ssid;
    case kColChannel: return row.channel;
    case kColRssi: return row.rssi;
    case kColSecurity: return row.security;
    default: return row.mode;
  }
}

void SortScanRows(std::vector<ScanRow>* rows, int column, bool ascending) {
  std::stable_sort(rows->begin(), rows->end(), [&](const ScanRow& a, const ScanRow& b) {
    // Columns compare as text, not as numbers: ascending, channel "11" comes before "6".
    int order = CompareNoCase(ScanRowField(a, column), ScanRowField(b, column));
    // Descending turns the test round instead of reversing the result, so equal rows keep their
    // order both ways.
    return ascending ? order < 0 : order > 0;
  });
}

int LeadingNumber(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    // Capping after each digit keeps the next product within long long, however many digits
    // follow.
    value = std::min<long long>(value * 10 + (text[at] - '0'), INT_MAX);
  }
  return static_cast<int>(negative ? -value : value);
}

// The division drops the remainder: "1250" gives 125 and "9" gives 0.
int ScanTimeParam(const std::string& typedMs) { return LeadingNumber(typedMs) / 10; }
