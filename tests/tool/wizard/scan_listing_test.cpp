// The scan listing as the module's answer leaves it, and the search answer.
#include <gtest/gtest.h>

#include "tool/core/wizard/scan_listing.h"

namespace {

// Joins a row's fields in a different order from the listing, where the mode is the fourth piece
// and comes before the RSSI. A line ending "6, INFRA, -45, WPA2" therefore reads
// "6|-45|WPA2|INFRA" here.
std::string Row(const ScanRow& r) {
  return r.bssid + "|" + r.ssid + "|" + r.channel + "|" + r.rssi + "|" + r.security + "|" + r.mode;
}

// A line needs enough pieces to reach a mode that is not blank, or it gives no row. Empty pieces
// are dropped before the rest are assigned: "00:33,,4,INFRA,-60,WEP" leaves five, so "4" lands in
// the SSID, "-60" in the mode and the security stays empty.
TEST(ScanListing, LinesBecomeRowsInColumnOrder) {
  struct Case {
    const char* name;
    std::string listing;
    std::vector<std::string> rows;
  } cases[] = {
      {"plain", "00:11:22:33:44:55, Lab, 6, INFRA, -45, WPA2\n", {"00:11:22:33:44:55|Lab|6|-45|WPA2|INFRA"}},
      {"CR line ends and blank lines",
       "\r\n\r\n00:11, A, 1, INFRA, -50, NONE\r\n\n\n00:22,B,11,ADHOC,-70,WEP\r\n",
       {"00:11|A|1|-50|NONE|INFRA", "00:22|B|11|-70|WEP|ADHOC"}},
      {"empty SSID moves the pieces up", "00:33,,4,INFRA,-60,WEP\n", {"00:33|4|INFRA|WEP||-60"}},
      {"too few pieces", "00:44, A, 1\nAT+WS=,,,100\n[OK]\n", {}},
      {"more pieces are ignored", "00:55, A, 1, INFRA, -40, WPA, extra, more\n", {"00:55|A|1|-40|WPA|INFRA"}},
      {"blank mode", "00:66, A, 1,  , -40, WPA\n", {}},
      {"empty listing", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const ScanRow& row : ParseScanListing(c.listing)) got.push_back(Row(row));
    EXPECT_EQ(got, c.rows) << c.name;
  }
}

TEST(ScanListing, SortsAsTextWithoutRegardToCase) {
  auto rows = ParseScanListing(
      "a1,Zeta,1,INFRA,-70,WPA\n"
      "a2,alpha,2,INFRA,-45,NONE\n"
      "a3,Beta,3,INFRA,-100,WEP\n"
      "a4,beta,4,INFRA,-45,WPA\n");
  SortScanRows(&rows, kColRssi, true);
  // RSSI sorts as text: "-100" < "-45" < "-70"; equal texts keep their order.
  EXPECT_EQ(rows[0].bssid, "a3");
  EXPECT_EQ(rows[1].bssid, "a2");
  EXPECT_EQ(rows[2].bssid, "a4");
  EXPECT_EQ(rows[3].bssid, "a1");
  // Descending order puts "-70" first and "-100" last. The two "-45" rows are left unchecked in
  // this direction.
  SortScanRows(&rows, kColRssi, false);
  EXPECT_EQ(rows[0].bssid, "a1");
  EXPECT_EQ(rows[3].bssid, "a3");
  // By byte value "Beta" and "Zeta" would come before "alpha", so these ends hold only when case
  // is ignored.
  SortScanRows(&rows, kColSsid, true);
  EXPECT_EQ(rows[0].ssid, "alpha");
  EXPECT_EQ(rows[3].ssid, "Zeta");
}

TEST(ScanListing, SearchAnswerLosesItsEchoAndOk) {
  // Only the echoed command goes, not the line break after it, so the answer still starts with
  // "\r\n".
  EXPECT_EQ(CleanFindAnswer("ATI2\r\nRavio600 Rev 2.1\r\n[OK]\r\n"), "\r\nRavio600 Rev 2.1\r\n");
  EXPECT_EQ(CleanFindAnswer("nothing to remove"), "nothing to remove");
}

TEST(ScanListing, NumbersFromTypedTexts) {
  EXPECT_EQ(ScanTimeParam("1000"), 100);
  EXPECT_EQ(ScanTimeParam("fast"), 0);
  // Digits are read up to the first other character and divided by ten without rounding: 255 gives
  // 25.
  EXPECT_EQ(ScanTimeParam("255ms"), 25);
  EXPECT_EQ(LeadingNumber(" 4000"), 4000);
  EXPECT_EQ(LeadingNumber("0"), 0);
  EXPECT_EQ(LeadingNumber(""), 0);
  // A number too large for an int stops at the largest int instead of wrapping.
  EXPECT_EQ(LeadingNumber("99999999999"), 2147483647);
}

}  // namespace
