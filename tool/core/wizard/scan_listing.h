// What the wizard's search and scan scripts leave in the serial-buffer
// snapshot, made fit for the pages: the module's answer without its echo and
// the access-point rows of the scan listing.
#pragma once
#include <string>
#include <vector>

// The search script's success text.
constexpr const char* kFindSuccessText = "Found";

// The module's answer to show: without the echoed "ATI2" and the "\r\n[OK]".
std::string CleanFindAnswer(std::string buffer);

struct ScanRow {
  std::string bssid, ssid, channel, rssi, security, mode;
};
enum ScanColumn { kColBssid, kColSsid, kColChannel, kColRssi, kColSecurity, kColMode, kScanColumns };
// The list's column titles and widths in pixels, in column order.
extern const char* const kScanColumnTitles[kScanColumns];
extern const int kScanColumnWidths[kScanColumns];

// Lines "BSSID, SSID, channel, mode, RSSI, security[, ...]": empty lines and
// empty pieces do not count, pieces are trimmed, a row needs a BSSID and a
// mode.
std::vector<ScanRow> ParseScanListing(const std::string& listing);
const std::string& ScanRowField(const ScanRow& row, int column);
// Sorts by the column's text without regard to case; equal texts keep their
// order.
void SortScanRows(std::vector<ScanRow>* rows, int column, bool ascending);

// The decimal number at the start of the text (after blanks); 0 when none.
int LeadingNumber(const std::string& text);
// The scan time the scan script gets: the typed milliseconds divided by 10.
int ScanTimeParam(const std::string& typedMs);
