// The network, security and IP settings: what they leave in the stored Wi-Fi
// and application sections (read by byte offset, not through the firmware's
// structs), in the live record, and what their queries show.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "tests/firmware/commands/wcmds_test_support.h"

namespace {
using namespace record_test;
using wcmds_test::CapturedOutput;
using wcmds_test::RunCommand;

// Each test runs commands through RunCommand and then compares up to three places: the two stored
// sections, read back as raw bytes, and the live g_app_config. The fixture adds just the query
// step, so a test can set a value with a command and see it come back as the text a host would
// receive.
class WifiSettings : public wcmds_test::StoreFixture {
 protected:
  // The capture is set up before the command runs, so the text printed by the handler ends up in
  // it. The check is an EXPECT because the ASSERT macros need a function returning void; after a
  // failed query the caller still gets whatever was printed.
  std::string Query(int (*handler)(char*)) {
    CapturedOutput output;
    EXPECT_EQ(RunCommand(handler, "?"), RESULT_OK);
    return output.take();
  }
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Taking ints lets a list mix character literals with numbers such as 0xAA. Each value is cut to
// its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// The range is not checked: offset + length must not pass the end of b. A length of 0 gives an
// empty vector, which the "0,OPEN" key case relies on.
std::vector<uint8_t> Slice(const bytes& b, size_t offset, size_t length) {
  return std::vector<uint8_t>(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + length));
}

TEST_F(WifiSettings, StationNetworkIsStoredOnceInBothSections) {
  ASSERT_EQ(RunCommand(KVCmd_WSET2, "0,HomeNet"), RESULT_OK);
  const bytes wifi = StoredWifi();
  EXPECT_EQ(get_u8(wifi, wifi::sta_ssid_length), 7);
  // The explicit length of 8 makes the string hold the NUL as its last character, so the seven
  // letters and their terminator are both compared. Without it the literal would end at the NUL
  // and have 7 characters.
  EXPECT_EQ(get_chars(wifi, wifi::sta_ssid, 8), std::string("HomeNet\0", 8));
  // With no BSSID given, the Wi-Fi section holds six zero bytes. The application section keeps the
  // BSSID as text, so there an empty one is a single 0 in the first byte.
  EXPECT_EQ(Slice(wifi, wifi::sta_bssid, 6), Bytes({0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(get_u8(wifi, wifi::sta_channel), 0);
  const bytes app = StoredApp();
  EXPECT_EQ(get_chars(app, app::sta_ssid, 8), std::string("HomeNet\0", 8));
  EXPECT_EQ(get_u8(app, app::sta_bssid), 0);
  EXPECT_EQ(get_u8(app, app::sta_channel), 0);
  EXPECT_EQ(get_u8(app, app::wifi_mode), 0);
  EXPECT_STREQ(g_app_config.sta_ssid, "HomeNet");
  EXPECT_EQ(g_app_config.sta_channel, 0);

  // The same network again writes nothing: with a store that refuses every
  // write it still succeeds, while a change is reported as failed.
  BreakStore();
  EXPECT_EQ(RunCommand(KVCmd_WSET2, "0,HomeNet"), RESULT_OK);
  // The empty third field skips the BSSID. Channel 3 differs from the stored 0, so this command
  // has to write and meets the broken store.
  EXPECT_EQ(RunCommand(KVCmd_WSET2, "0,HomeNet,,3"), RESULT_ERROR);
}

// The two commands differ in the last BSSID byte alone, 01 and then 02. An unchanged network is
// not written again, so if the comparison left that byte out, the second command would be taken
// for a repeat and 01 would stay in the store.
TEST_F(WifiSettings, EveryByteOfTheBssidTakesPart) {
  ASSERT_EQ(RunCommand(KVCmd_WSET2, "0,Net,02:aa:bb:cc:dd:01,11"), RESULT_OK);
  ASSERT_EQ(RunCommand(KVCmd_WSET2, "0,Net,02:aa:bb:cc:dd:02,11"), RESULT_OK);
  const bytes wifi = StoredWifi();
  EXPECT_EQ(Slice(wifi, wifi::sta_bssid, 6), Bytes({0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x02}));
  EXPECT_EQ(get_u8(wifi, wifi::sta_channel), 11);
  // The same address has three forms: six raw bytes in the Wi-Fi section, upper-case text here and
  // lower-case text in the query. The text is 17 characters long, 18 with its NUL.
  EXPECT_EQ(get_chars(StoredApp(), app::sta_bssid, 18), std::string("02:AA:BB:CC:DD:02\0", 18));
  EXPECT_EQ(Query(KVCmd_WSET2), "0,Net,02:aa:bb:cc:dd:02,11\r\n");
}

// A channel left out becomes 6 for the soft AP, while the station network in the first test gets 0
// for it.
TEST_F(WifiSettings, SoftApNetworkTakesChannelSixByDefault) {
  // A BSSID with mode 1 is still checked, but not stored.
  EXPECT_EQ(RunCommand(KVCmd_WSET2, "1,MyAP,zz:00:00:00:00:01"), RESULT_INVALID_INPUT);
  ASSERT_EQ(RunCommand(KVCmd_WSET2, "1,MyAP,02:00:00:00:00:09"), RESULT_OK);
  const bytes wifi = StoredWifi();
  EXPECT_EQ(get_u8(wifi, wifi::ap_ssid_length), 4);
  EXPECT_EQ(get_chars(wifi, wifi::ap_ssid, 5), std::string("MyAP\0", 5));
  EXPECT_EQ(get_u8(wifi, wifi::ap_channel), 6);
  // Had the BSSID from the command been stored, its 02 and 09 would show up here.
  EXPECT_EQ(Slice(wifi, wifi::sta_bssid, 6), Bytes({0, 0, 0, 0, 0, 0}));
  const bytes app = StoredApp();
  EXPECT_EQ(get_u8(app, app::wifi_mode), 1);
  EXPECT_EQ(get_u8(app, app::ap_channel), 6);
  EXPECT_EQ(get_chars(app, app::ap_ssid, 5), std::string("MyAP\0", 5));
  EXPECT_EQ(g_app_config.wifi_mode, 1);
  // The query of mode 1 shows the soft AP with the first stored network's BSSID.
  EXPECT_EQ(Query(KVCmd_WSET2), "1,MyAP,00:00:00:00:00:00,6\r\n");
}

// 32 characters is the longest SSID taken; 33 are refused further down. At this length the SSID
// has no NUL to end it in the Wi-Fi section, so its length byte is what bounds it.
TEST_F(WifiSettings, ThirtyTwoCharacterSsidStaysInsideItsField) {
  const std::string ssid = Repeat('S', 32);
  ASSERT_EQ(RunCommand(KVCmd_WSET2, "0," + ssid + ",02:00:00:00:00:07,4"), RESULT_OK);
  const bytes wifi = StoredWifi();
  EXPECT_EQ(get_u8(wifi, wifi::sta_ssid_length), 32);
  EXPECT_EQ(get_chars(wifi, wifi::sta_ssid, 32), ssid);
  // The first BSSID byte is 0x02 and not 0, so a reader that looked for a NUL instead of using the
  // length would run on into the BSSID, and the query below would show it.
  EXPECT_EQ(get_u8(wifi, wifi::sta_bssid), 0x02);
  // Shown by its length: the BSSID bytes behind it are not part of it.
  EXPECT_EQ(Query(KVCmd_WSET2), "0," + ssid + ",02:00:00:00:00:07,4\r\n");
}

// Here just the first comma separates fields: "0,my,ap" gives the five characters my,ap, where
// "+WSET2=" would go on to read a BSSID. Quotes are ordinary characters too, so the six letters of
// quoted are stored as 8.
TEST_F(WifiSettings, WsetTakesTheWholeRestAsSsid) {
  ASSERT_EQ(RunCommand(KVCmd_WSET, "0,my,ap"), RESULT_OK);
  bytes wifi = StoredWifi();
  EXPECT_EQ(get_u8(wifi, wifi::sta_ssid_length), 5);
  EXPECT_EQ(get_chars(wifi, wifi::sta_ssid, 5), "my,ap");
  ASSERT_EQ(RunCommand(KVCmd_WSET, "0,\"quoted\""), RESULT_OK);
  wifi = StoredWifi();
  EXPECT_EQ(get_u8(wifi, wifi::sta_ssid_length), 8);
  EXPECT_EQ(get_chars(wifi, wifi::sta_ssid, 8), "\"quoted\"");
  // Its query is that of "+WSET2=".
  EXPECT_EQ(Query(KVCmd_WSET), "0,\"quoted\",00:00:00:00:00:00,0\r\n");
  // Mode 1 only switches the mode.
  ASSERT_EQ(RunCommand(KVCmd_WSET, "01,ignored"), RESULT_OK);
  // "01" is read as mode 1, and the text behind its comma does not become the soft AP's SSID.
  EXPECT_EQ(get_u8(StoredApp(), app::wifi_mode), 1);
  EXPECT_EQ(get_u8(StoredWifi(), wifi::ap_ssid_length), 11);  // "RavioSoftAP" stays
}

TEST_F(WifiSettings, OnlyTheCommandsFieldsReachTheStoredRecord) {
  g_app_config.message_level = 3;  // a change not saved
  ConfigTextSet(g_app_config.ip_address, "10.9.9.9");
  ASSERT_EQ(RunCommand(KVCmd_WSET2, "0,Other"), RESULT_OK);
  ASSERT_EQ(RunCommand(KVCmd_WSEC, "0,WPA2,secret-words"), RESULT_OK);
  const bytes app = StoredApp();
  EXPECT_EQ(get_u8(app, app::message_level), 2);
  EXPECT_EQ(get_chars(app, app::ip_address, 15), std::string("192.168.12.101\0", 15));
  EXPECT_EQ(get_chars(app, app::sta_ssid, 6), std::string("Other\0", 6));
}

// One accepted "+WSEC=" command and what it must leave behind. The number of bytes in stored is
// also the key length expected, so for WEP it counts the two bytes in front of the key.
struct key_case {
  std::string args;
  uint32_t security;
  std::vector<uint8_t> stored;  // key bytes
};

TEST_F(WifiSettings, KeysAreStoredInTheirForms) {
  // Builds 128 hex digits, a0a1a2 up to af, four times over. raw64 below holds the 64 bytes they
  // stand for: at i = 17 the text gets "a1" and the bytes get 0xA1.
  const std::string hex128 = [] {
    std::string text;
    for (int i = 0; i < 64; ++i) {
      text += 'a';
      text += "0123456789abcdef"[i % 16];
    }
    return text;
  }();
  std::vector<uint8_t> raw64;
  for (int i = 0; i < 64; ++i) raw64.push_back(static_cast<uint8_t>(0xA0 + i % 16));
  // WEP keys are stored behind a 0 and their own length: five characters are taken as they are,
  // ten hex digits become five bytes, and 13 characters or 26 digits give 13 bytes. Type names may
  // be in lower case. An empty type is stored as 0xFFFFFFFF, and commas in a passphrase belong to
  // it. 128 hex digits become 64 raw bytes. OPEN with a key keeps its length but stores zeros in
  // place of its characters.
  const std::vector<key_case> cases = {
      {"0,WEP,abcde", 1, Bytes({0, 5, 'a', 'b', 'c', 'd', 'e'})},
      {"0,WEP,0102030A0b", 1, Bytes({0, 5, 1, 2, 3, 0x0A, 0x0B})},
      {"0,WEP,abcdefghijklm", 1, Bytes({0, 13, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'})},
      {"0,WEP,000102030405060708090a0b0c", 1, Bytes({0, 13, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {"0,wpa2aes,passphrase1", 0x00400004, Bytes({'p', 'a', 's', 's', 'p', 'h', 'r', 'a', 's', 'e', '1'})},
      {"0,,pass,with,commas", 0xFFFFFFFF,
       Bytes({'p', 'a', 's', 's', ',', 'w', 'i', 't', 'h', ',', 'c', 'o', 'm', 'm', 'a', 's'})},
      {"0,WPA," + hex128, 0x00200002, raw64},
      {"0,OPEN,abc", 0, Bytes({0, 0, 0})},
      {"0,OPEN", 0, {}},
  };
  // The cases share one store, so each key replaces the one before it. The order matters: a short
  // key follows the 64-byte one, which shows whether old bytes remain.
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(RunCommand(KVCmd_WSEC, c.args), RESULT_OK);
    const bytes wifi = StoredWifi();
    EXPECT_EQ(get_u32(wifi, wifi::sta_security), c.security);
    EXPECT_EQ(get_u8(wifi, wifi::sta_key_length), c.stored.size());
    EXPECT_EQ(Slice(wifi, wifi::sta_key, c.stored.size()), c.stored);
    const bytes app = StoredApp();
    EXPECT_EQ(get_u32(app, app::sta_security), c.security);
    EXPECT_EQ(get_u8(app, app::sta_key_length), c.stored.size());
    EXPECT_EQ(Slice(app, app::sta_key, c.stored.size()), c.stored);
    // A key shorter than 64 bytes must be followed by a zero. After the 64-byte key, "0,OPEN,abc"
    // has length 3, so the byte at index 3, which was 0xA3, must now be 0.
    if (c.stored.size() < 64) {
      EXPECT_EQ(get_u8(app, app::sta_key + c.stored.size()), 0);
    }
    EXPECT_EQ(g_app_config.sta_security, c.security);
    EXPECT_EQ(g_app_config.sta_key_length, c.stored.size());
    // Compared as bytes over the full length, because keys may contain zeros: a WEP key starts
    // with one, and a text comparison would stop there.
    EXPECT_EQ(std::vector<uint8_t>(g_app_config.sta_key, g_app_config.sta_key + c.stored.size()), c.stored);
  }
}

TEST_F(WifiSettings, SoftApKeyAndMode) {
  ASSERT_EQ(RunCommand(KVCmd_WSEC, "1,WPA2,ap-secret"), RESULT_OK);
  const bytes wifi = StoredWifi();
  // Plain WPA2 is stored as 0x00400006, while the WPA2AES of the key table gives 0x00400004.
  EXPECT_EQ(get_u32(wifi, wifi::ap_security), 0x00400006u);
  EXPECT_EQ(get_u8(wifi, wifi::ap_key_length), 9);
  EXPECT_EQ(get_chars(wifi, wifi::ap_key, 10), std::string("ap-secret\0", 10));
  EXPECT_EQ(get_u8(StoredApp(), app::wifi_mode), 1);
  EXPECT_EQ(get_chars(StoredApp(), app::ap_key, 10), std::string("ap-secret\0", 10));
  // The soft AP cannot run WEP.
  EXPECT_EQ(RunCommand(KVCmd_WSEC, "1,WEP,abcde"), RESULT_INVALID_INPUT);
}

// The query keeps the comma behind the type and leaves the key field empty, so its shape stays the
// same whatever key is stored. It follows the mode set last: after a command for mode 1 it shows
// the soft AP's type.
TEST_F(WifiSettings, QueriesShowTheTypeButNeverTheKey) {
  ASSERT_EQ(RunCommand(KVCmd_WSEC, "0,WEP,0102030405"), RESULT_OK);
  EXPECT_EQ(Query(KVCmd_WSEC), "0,WEP,\r\n");
  ASSERT_EQ(RunCommand(KVCmd_WSEC, "0,WPA2AES,very-secret-words"), RESULT_OK);
  EXPECT_EQ(Query(KVCmd_WSEC), "0,WPA2AES,\r\n");
  // A type to be found by the next join has no name.
  ASSERT_EQ(RunCommand(KVCmd_WSEC, "0,,very-secret-words"), RESULT_OK);
  EXPECT_EQ(Query(KVCmd_WSEC), "0,,\r\n");
  ASSERT_EQ(RunCommand(KVCmd_WSEC, "1,WPA2TKIP,other-secret"), RESULT_OK);
  EXPECT_EQ(Query(KVCmd_WSEC), "1,WPA2TKIP,\r\n");
}

TEST_F(WifiSettings, RefusedFieldsChangeNothing) {
  const std::string too_long_ssid = Repeat('x', 33);
  // Many entries sit just past a limit: an SSID of 33 characters, channels 0 and 15, a WEP key of
  // 4, an OPEN key of 65. For WPA2, 127 hex digits are one short of a raw key, 128 times g has the
  // right length but no hex digits, and 64 times k is too long for a passphrase. An all-zero BSSID
  // is refused as well, although zeros are what the store holds when none is given.
  const std::vector<std::pair<int (*)(char*), std::string>> cases = {
      {KVCmd_WSET2, "2,Net"},
      {KVCmd_WSET2, "0,"},
      {KVCmd_WSET2, ""},
      {KVCmd_WSET2, "0," + too_long_ssid},
      {KVCmd_WSET2, "0,Net,12:34"},
      {KVCmd_WSET2, "0,Net,00:00:00:00:00:00"},
      {KVCmd_WSET2, "0,Net,,0"},
      {KVCmd_WSET2, "0,Net,,15"},
      {KVCmd_WSET, "0"},
      {KVCmd_WSET, "0,"},
      {KVCmd_WSET, "02,Net"},
      {KVCmd_WSET, "0," + too_long_ssid},
      {KVCmd_WSEC, ""},
      {KVCmd_WSEC, "0"},  // the type to be found is a WPA one: a key is needed
      {KVCmd_WSEC, "2,WPA2,abcdefgh"},
      {KVCmd_WSEC, "0,NOPE,abcdefgh"},
      {KVCmd_WSEC, "0,WPA2"},
      {KVCmd_WSEC, "0,WPA2,short"},
      {KVCmd_WSEC, "0,WPA2," + Repeat('k', 64)},
      {KVCmd_WSEC, "0,WPA2," + Repeat('f', 127)},
      {KVCmd_WSEC, "0,WPA2," + Repeat('g', 128)},
      {KVCmd_WSEC, "0,WEP,abcd"},
      {KVCmd_WSEC, "0,WEP,012345678z"},
      {KVCmd_WSEC, "0,OPEN," + Repeat('o', 65)},
      {KVCmd_WNET, "2"},
      {KVCmd_WNET, "1,300.1.1.1"},
  };
  // The stored sections are compared once, after all cases. The live record is copied afresh for
  // each case, so a change there is reported with the arguments that caused it.
  const bytes wifi_before = StoredWifi();
  const bytes app_before = StoredApp();
  for (const auto& [handler, args] : cases) {
    SCOPED_TRACE(args);
    const app_config_record before = g_app_config;
    EXPECT_EQ(RunCommand(handler, args), RESULT_INVALID_INPUT);
    EXPECT_EQ(std::memcmp(&before, &g_app_config, sizeof before), 0) << "a refused command changed the record";
  }
  EXPECT_EQ(StoredWifi(), wifi_before);
  EXPECT_EQ(StoredApp(), app_before);
}

TEST_F(WifiSettings, FailedStoreWritesAreReported) {
  BreakStore();
  // The values must differ from what is stored, as an unchanged network succeeds without a write.
  // The second SSID differs from the first as well, so its result does not depend on what the
  // failed command left in the live record.
  EXPECT_EQ(RunCommand(KVCmd_WSET2, "0,Elsewhere"), RESULT_ERROR);
  EXPECT_EQ(RunCommand(KVCmd_WSET, "0,Elsewhere2"), RESULT_ERROR);
  EXPECT_EQ(RunCommand(KVCmd_WSEC, "0,WPA2,new-passphrase"), RESULT_ERROR);
  EXPECT_EQ(RunCommand(KVCmd_WSEC, "1,OPEN"), RESULT_ERROR);
}

TEST_F(WifiSettings, NetAddressesTakeEffectFieldByField) {
  EXPECT_EQ(Query(KVCmd_WNET), "1,192.168.12.101,255.255.255.0,192.168.12.1\r\n");
  ASSERT_EQ(RunCommand(KVCmd_WNET, "0,10.0.0.5,255.0.0.0,10.0.0.1"), RESULT_OK);
  EXPECT_EQ(Query(KVCmd_WNET), "0,10.0.0.5,255.0.0.0,10.0.0.1\r\n");
  ASSERT_EQ(RunCommand(KVCmd_WNET, ",,,10.0.0.254"), RESULT_OK);
  EXPECT_EQ(Query(KVCmd_WNET), "0,10.0.0.5,255.0.0.0,10.0.0.254\r\n");
  // The address before a refused field is already taken; DHCP, set last, is not.
  EXPECT_EQ(RunCommand(KVCmd_WNET, "1,10.0.0.9,not-a-mask"), RESULT_INVALID_INPUT);
  EXPECT_EQ(Query(KVCmd_WNET), "0,10.0.0.9,255.0.0.0,10.0.0.254\r\n");
  // Nothing of it reaches the store.
  EXPECT_EQ(get_chars(StoredApp(), app::ip_address, 15), std::string("192.168.12.101\0", 15));
}

}  // namespace
