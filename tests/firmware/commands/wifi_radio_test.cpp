// The country, antenna, 802.11 mode and interference mode commands against
// the simulated radio: what the radio then holds, what the queries show, and
// how a radio that refuses is reported.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/net/network_layer.h"
#include "firmware/wifi/wifi_radio_settings.h"
#include "platform/radio/radio_wifi.h"
#include "tests/firmware/commands/wcmds_test_support.h"
#include "tests/platform/radio/radio_test_support.h"

namespace {
using wcmds_test::CapturedOutput;
using wcmds_test::RunCommand;

// Sends radio commands to a simulated radio and compares three views of each setting: the live
// record, the radio's own state line and the text a query prints. The fixture builds on a store
// with factory defaults and then starts the radio with one open network. Some tests stop the radio
// or break the store on purpose, to see how a failure is reported and what the record keeps. The
// DNS test checks the resolver's list instead, and the country table is tested without a fixture.
constexpr char kAir[] = R"(
[[ap]]
ssid = "RadioNet"
security = "OPEN"
)";

class RadioSettings : public wcmds_test::StoreFixture {
 protected:
  // The store and the live record come first, then the radio. The macro is needed because a fatal
  // failure inside start_air would otherwise only leave that helper.
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(start_air(kAir));
  }
  // Runs in reverse order of the set-up: the radio stops before the store folder is removed. It
  // also follows tests that have already stopped the radio themselves.
  void TearDown() override {
    radio_stop();
    StoreFixture::TearDown();
  }
  // The value of key in the radio's state line.
  static std::string RadioState(const std::string& key) {
    // The added spaces let the first and last entries be found like those in the middle, and keep
    // a key from matching the tail of a longer one.
    const std::string state = " " + radio_state_text() + " ";
    const size_t at = state.find(" " + key + "=");
    if (at == std::string::npos) return "<none>";
    // Skips the leading space, the key and the equals sign. For mode in " mode=bg ", at is 0 and
    // start is 6; the next space is at 8, so "bg" is returned.
    const size_t start = at + key.size() + 2;
    return state.substr(start, state.find(' ', start) - start);
  }
  std::string Query(int (*handler)(char*)) {
    // The capture lasts for this call only and sets the status to idle when it ends. Calling Query
    // while another CapturedOutput is alive would therefore stop that one's capture too.
    CapturedOutput output;
    EXPECT_EQ(RunCommand(handler, "?"), RESULT_OK);
    return output.take();
  }
};

TEST_F(RadioSettings, AntennaReachesTheRadio) {
  for (const char* value : {"0", "1", "3"}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(RunCommand(KVCmd_WANT, value), RESULT_OK);
    EXPECT_EQ(RadioState("antenna"), value);
    // The reply gives the record's value first and the radio's in brackets; here the two agree.
    EXPECT_EQ(Query(KVCmd_WANT), std::string(value) + "(" + value + ")\r\n");
  }
  for (const char* refused : {"2", "4", "", "?x"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(RunCommand(KVCmd_WANT, refused), RESULT_INVALID_INPUT);
  }
  // 3 was the last value accepted, so none of the four refusals reached the record.
  EXPECT_EQ(g_app_config.antenna, 3);
}

TEST_F(RadioSettings, EightOTwoElevenModeSteps) {
  const std::pair<const char*, const char*> modes[] = {{"1", "bg"}, {"2", "b"}, {"0", "bgn"}};
  for (const auto& [value, state] : modes) {
    SCOPED_TRACE(value);
    ASSERT_EQ(RunCommand(KVCmd_WBGN, value), RESULT_OK);
    EXPECT_EQ(RadioState("mode"), state);
  }
  // There is no query; nothing is stored.
  for (const char* refused : {"?", "3", ""}) EXPECT_EQ(RunCommand(KVCmd_WBGN, refused), RESULT_INVALID_INPUT);
}

TEST_F(RadioSettings, InterferenceModeInRecordAndRadio) {
  ASSERT_EQ(RunCommand(KVCmd_WRFMODE, "4"), RESULT_OK);
  EXPECT_EQ(RadioState("interference"), "4");
  EXPECT_EQ(g_app_config.rf_mode, 4u);
  EXPECT_EQ(Query(KVCmd_WRFMODE), "4(4)\r\n");
  EXPECT_EQ(RunCommand(KVCmd_WRFMODE, "5"), RESULT_INVALID_INPUT);
  EXPECT_EQ(g_app_config.rf_mode, 4u);
}

TEST_F(RadioSettings, ARadioThatRefusesIsReported) {
  // With the radio stopped, the handlers' radio calls fail while the record can still be read and
  // written.
  radio_stop();
  g_app_config.message_level = 3;
  CapturedOutput output;
  EXPECT_EQ(RunCommand(KVCmd_WANT, "?"), RESULT_OK);
  // The recorded antenna is still shown, with 9 in brackets where the radio's answer would be. The
  // query itself counts as successful.
  EXPECT_EQ(output.take(), "Invalid Antenna Type 1 (255)\r\n" + std::to_string(g_app_config.antenna) + "(9)\r\n");
  EXPECT_EQ(RunCommand(KVCmd_WRFMODE, "?"), RESULT_OK);
  EXPECT_EQ(output.take(), "wwd_wifi_get_interference_mode error \r\n0(999)\r\n");
  // A query can fall back on the record, but setting the mode needs the radio, so this is an
  // error.
  EXPECT_EQ(RunCommand(KVCmd_WBGN, "1"), RESULT_ERROR);
  EXPECT_EQ(output.take(), "set_80211bgn_mode error 3(-1)\r\n");
  // The record keeps the new value even though the radio refused it.
  EXPECT_EQ(RunCommand(KVCmd_WANT, "1"), RESULT_ERROR);
  EXPECT_EQ(g_app_config.antenna, 1);
  EXPECT_EQ(RunCommand(KVCmd_WRFMODE, "2"), RESULT_ERROR);
  EXPECT_EQ(g_app_config.rf_mode, 2u);
}

TEST_F(RadioSettings, CountryCodesAreCheckedExactly) {
  EXPECT_EQ(Query(KVCmd_WREG), "AU\r\n");
  // Covers wrong case, wrong length and the well-formed XX, which is refused as well, so the form
  // of a code is not enough.
  for (const char* refused : {"au", "Au", "AUS", "A", "", "XX", "??"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(RunCommand(KVCmd_WREG, refused), RESULT_INVALID_INPUT);
  }
  EXPECT_STREQ(g_app_config.country, "AU");
  // A failed save is reported before anything restarts.
  BreakStore();
  // KR differs from the stored AU and gets past the code check, so RESULT_ERROR here comes from
  // the failed save.
  EXPECT_EQ(RunCommand(KVCmd_WREG, "KR"), RESULT_ERROR);
}

TEST_F(RadioSettings, DnsServersReplaceTheResolversList) {
  ASSERT_EQ(RunCommand(KVCmd_WADNS, "8.8.4.4,1.1.1.1"), RESULT_OK);
  uint32_t servers[DNS_SERVER_MAX] = {};
  ASSERT_EQ(dns_server_list(servers), 2u);
  EXPECT_EQ(servers[0], 0x08080404u);
  EXPECT_EQ(servers[1], 0x01010101u);
  EXPECT_EQ(Query(KVCmd_WADNS), "8.8.4.4,1.1.1.1\r\n");
  // Only the first given: the second keeps its address.
  ASSERT_EQ(RunCommand(KVCmd_WADNS, "9.9.9.9"), RESULT_OK);
  ASSERT_EQ(dns_server_list(servers), 2u);
  EXPECT_EQ(servers[0], 0x09090909u);
  EXPECT_EQ(servers[1], 0x01010101u);
  // A field that never held an address adds no server.
  g_app_config.dns2[0] = '\0';
  ASSERT_EQ(RunCommand(KVCmd_WADNS, ""), RESULT_OK);
  ASSERT_EQ(dns_server_list(servers), 1u);
  EXPECT_EQ(RunCommand(KVCmd_WADNS, "1.2.3"), RESULT_INVALID_INPUT);
}

TEST(CountryTable, HoldsEachCodeOnceAndEndsEmpty) {
  std::set<std::string> codes;
  for (size_t i = 0; i < COUNTRY_CODE_COUNT; ++i) {
    // Stops at the first entry of the wrong length and names its index; an empty entry inside the
    // counted range would be caught here.
    ASSERT_EQ(std::strlen(country_code_table[i]), 2u) << i;
    codes.insert(country_code_table[i]);
  }
  // A set drops duplicates, so a code listed twice would make it smaller than the table.
  EXPECT_EQ(codes.size(), COUNTRY_CODE_COUNT);
  // The index equal to the count is still inside the array: it holds the empty end entry, which
  // the count leaves out.
  EXPECT_STREQ(country_code_table[COUNTRY_CODE_COUNT], "");
  EXPECT_STREQ(country_code_table[0], "AF");
  EXPECT_STREQ(country_code_table[COUNTRY_CODE_COUNT - 1], "ZW");
  for (const char* code : {"0A", "0B", "0C", "Q2", "US", "JP", "EH"}) EXPECT_TRUE(IsCountryCodeAccepted(code)) << code;
  EXPECT_FALSE(IsCountryCodeAccepted(nullptr));
}

}  // namespace
