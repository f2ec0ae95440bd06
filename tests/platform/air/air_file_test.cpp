// The air file: defaults, the built-in example, and errors that name file,
// line and field.
#include "platform/air/air_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// EXPECT is used because ASSERT needs a void function; on failure the caller still gets config as
// the parse left it.
air_config parse_ok(const std::string& text) {
  air_config config;
  std::string error;
  EXPECT_EQ(air_parse(text.data(), text.size(), "t.toml", &config, &error), 0) << error;
  return config;
}

// The name t.toml passed here is what the expected messages begin with.
std::string parse_error(const std::string& text) {
  air_config config;
  std::string error;
  EXPECT_EQ(air_parse(text.data(), text.size(), "t.toml", &config, &error), -1);
  return error;
}

// An empty text is valid input. It yields no AP at all, while the radio and the soft AP still get
// their addresses.
TEST(AirFile, EmptyFileGivesQuietRadioWithDefaults) {
  air_config config = parse_ok("");
  EXPECT_TRUE(config.aps.empty());
  EXPECT_FALSE(config.radio.uplink_host);
  EXPECT_EQ(air_mac_text(config.radio.mac), "02:52:56:80:00:01");
  EXPECT_EQ(air_ipv4_text(config.softap.map.network), "192.168.12.0");
  EXPECT_EQ(air_ipv4_text(config.softap.map.loopback), "127.112.0.0");
  EXPECT_EQ(air_ipv4_text(config.softap.pool_start), "192.168.12.100");
}

TEST(AirFile, MinimalApTakesDefaultsDerivedFromItsPlace) {
  air_config config = parse_ok("[[ap]]\nssid = \"A\"\n[[ap]]\nssid = \"B\"\nlease = { address = \"10.1.2.7\" }\n");
  // The indexing below relies on two entries, so a wrong count must stop the test.
  ASSERT_EQ(config.aps.size(), 2u);
  const air_ap& first = config.aps[0];
  EXPECT_EQ(first.security, 0u);
  EXPECT_EQ(first.channel, 1);
  EXPECT_EQ(first.band, 1);
  EXPECT_TRUE(first.present);
  // The last octet is the AP's place in the file, counted from 1; the second AP below ends in 02.
  EXPECT_EQ(air_mac_text(first.bssid), "02:A1:00:00:00:01");
  EXPECT_EQ(air_ipv4_text(first.map.network), "192.168.12.0");
  EXPECT_EQ(air_ipv4_text(first.map.loopback), "127.168.12.0");
  EXPECT_TRUE(first.lease.offered);
  EXPECT_EQ(air_ipv4_text(first.lease.address), "192.168.12.101");
  EXPECT_EQ(air_ipv4_text(first.lease.gateway), "192.168.12.1");
  ASSERT_EQ(first.lease.dns.size(), 1u);
  // The second AP's network follows its lease.
  const air_ap& second = config.aps[1];
  EXPECT_EQ(air_mac_text(second.bssid), "02:A1:00:00:00:02");
  EXPECT_EQ(air_ipv4_text(second.map.network), "10.1.2.0");
  EXPECT_EQ(air_ipv4_text(second.map.loopback), "127.1.2.0");
  EXPECT_EQ(air_ipv4_text(second.lease.gateway), "10.1.2.1");
}

TEST(AirFile, BuiltInAirIsTheExampleWithOneWpa2NetworkAndALease) {
  air_config config;
  std::string error;
  ASSERT_EQ(air_load_default(&config, &error), 0) << error;
  ASSERT_EQ(config.aps.size(), 1u);
  const air_ap& ap = config.aps[0];
  EXPECT_EQ(ap.security, 0x00400004u);
  EXPECT_EQ(ap.ssid, "RavioNet");
  EXPECT_TRUE(ap.lease.offered);
  EXPECT_EQ(air_ipv4_text(ap.lease.address), "192.168.12.101");
  EXPECT_EQ(air_ipv4_text(ap.map.loopback), "127.12.0.0");

  // The same bytes as the file in the repository.
  std::string path = std::string(RAVIO_SOURCE_DIR) + "/air/example.toml";
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string content;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  std::fclose(file);
  EXPECT_EQ(content, std::string(air_default_text, air_default_length));
}

TEST(AirFile, WpaPassphraseYieldsThePbkdf2Psk) {
  // Independent vector: the 802.11i test vector "password" / "IEEE".
  air_config config = parse_ok("[[ap]]\nssid = \"IEEE\"\nsecurity = \"WPA2\"\npassphrase = \"password\"\n");
  // The SSID is the salt of the derivation, so the same passphrase under another name would give
  // another key.
  static const uint8_t expected[32] = {0xf4, 0x2c, 0x6f, 0xc5, 0x2d, 0xf0, 0xeb, 0xef, 0x9e, 0xbb, 0x4b,
                                       0x90, 0xb3, 0x8a, 0x5f, 0x90, 0x2e, 0x83, 0xfe, 0x1b, 0x13, 0x5a,
                                       0x70, 0xe2, 0x3a, 0xed, 0x76, 0x2e, 0x97, 0x10, 0xa1, 0x2e};
  EXPECT_EQ(std::memcmp(config.aps[0].psk, expected, 32), 0);
}

TEST(AirFile, SchemaForWpsPeersAndTimelineIsKept) {
  air_config config = parse_ok(R"(
[[ap]]
ssid = "Home"
security = "WPA2AES"
passphrase = "12345678"
wps = { push_button = true, window_ms = 5000, pin = "12345670" }
[[p2p_peer]]
mac = "02:b2:00:00:00:09"
name = "printer"
channel = 11
visible_after_ms = 300
invitation = "decline"
[[event]]
after_ms = 250
action = "ap-down"
ssid = "Home"
[[event]]
after_ms = 900
action = "handshake"
status = 262
)");
  EXPECT_TRUE(config.aps[0].wps.push_button);
  EXPECT_EQ(config.aps[0].wps.pin, "12345670");
  ASSERT_EQ(config.p2p_peers.size(), 1u);
  EXPECT_EQ(air_mac_text(config.p2p_peers[0].mac), "02:B2:00:00:00:09");
  EXPECT_EQ(config.p2p_peers[0].invitation, "decline");
  ASSERT_EQ(config.events.size(), 2u);
  EXPECT_EQ(config.events[0].action, "ap-down");
  // The event's ssid key arrives in the target field.
  EXPECT_EQ(config.events[0].target, "Home");
  EXPECT_EQ(config.events[1].status, 262u);
}

// expected is searched for anywhere in the message, so a row may leave out the line number or the
// reason.
struct bad_case {
  std::string text;
  const char* expected;  // part of the message: "t.toml:<line>: <field>"
};

TEST(AirFile, ErrorsNameFileLineAndField) {
  static const bad_case cases[] = {
      {"[radio]\nmac = \"zz\"\n", "t.toml:2: radio.mac"},
      {"[radio]\nuplnk = \"host\"\n", "t.toml:2: radio.uplnk: unknown field"},
      {"[[ap]]\nssid = \"A\"\nchannel = 0\n", "t.toml:3: ap[1].channel: must be 1-196"},
      {"[[ap]]\nssid = \"A\"\nsecurity = \"WPA2\"\npassphrase = \"short\"\n", "t.toml:4: ap[1].passphrase"},
      {"[[ap]]\nssid = \"A\"\nsecurity = \"WPA2\"\npassphrase = \"" + std::string(64, 'g') + "\"\n",
       "ap[1].passphrase"},
      {"[[ap]]\nssid = \"A\"\nsecurity = \"WEP\"\n", "ap[1].wep_keys: a WEP network needs"},
      {"[[ap]]\nssid = \"A\"\nwep_keys = [\"abcdef\"]\n", "t.toml:3: ap[1].wep_keys"},
      {"[[ap]]\nssid = \"A\"\nsecurity = \"WPA3\"\n", "t.toml:3: ap[1].security"},
      {"[[ap]]\nssid = \"123456789012345678901234567890123\"\n", "ap[1].ssid: is required, 1-32 bytes"},
      {"[[ap]]\nchannel = 3\n", "ap[1].ssid: is required"},
      {"[[ap]]\nssid = \"A\"\n[[ap]]\nssid = \"B\"\nlease = { address = \"1.2.3\" }\n",
       "t.toml:5: ap[2].lease.address"},
      {"[[ap]]\nssid = \"A\"\nnetwork = \"192.168.12.0/24\"\nlease = { address = \"192.168.13.5\" }\n",
       "ap[1].lease.address: must lie in the network 192.168.12.0/24"},
      {"[[ap]]\nssid = \"A\"\nloopback = \"10.0.0.0/24\"\n", "t.toml:3: ap[1].loopback: must lie in 127.0.0.0/8"},
      {"[[ap]]\nssid = \"A\"\nping = [ { answer = \"reply\" } ]\n", "ap[1].ping.address: is required"},
      {"[[ap]]\nssid = \"A\"\nbssid = \"02:00:00:00:00:01\"\n[[ap]]\nssid = \"B\"\nbssid = \"02:00:00:00:00:01\"\n",
       "ap[2].bssid: repeats the BSSID of the AP at line 1"},
      {"[[event]]\nafter_ms = 10\naction = \"explode\"\n", "t.toml:3: event[1].action"},
      {"[softap]\npool_start = \"10.0.0.1\"\n", "t.toml:2: softap.pool_start"},
      {"[[ap]\nssid = 1\n", "t.toml:1: "},  // TOML syntax error
      {"ap = 3\n", "t.toml:1: ap: must be written as [[ap]] tables"},
  };
  for (const bad_case& c : cases) {
    // parse_error itself checks for the -1; the text is printed on a mismatch because all rows
    // share one assertion.
    std::string error = parse_error(c.text);
    EXPECT_NE(error.find(c.expected), std::string::npos) << "text:\n" << c.text << "\nerror: " << error;
  }
}

TEST(AirFile, UnreadableFileIsNamed) {
  air_config config;
  std::string error;
  EXPECT_EQ(air_load_file("/nonexistent/dir/air.toml", &config, &error), -1);
  // The whole message is compared; it has no line number, since no text was read.
  EXPECT_EQ(error, "/nonexistent/dir/air.toml: cannot be read");
}

TEST(AirFile, AFifoIsRefusedInsteadOfWaitedOn) {
  // mkdtemp writes the chosen name over the X letters, so this must be a writable array.
  char folder[] = "/tmp/ravio-air-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/air.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  air_config config;
  std::string error;
  // No writer ever opens the FIFO, so a plain blocking open for reading would hang the test here
  // instead of failing it.
  EXPECT_EQ(air_load_file(fifo.c_str(), &config, &error), -1);
  EXPECT_EQ(error, fifo + ": not a regular file (FIFO)");
  // The FIFO goes first, since rmdir removes only an empty folder.
  unlink(fifo.c_str());
  rmdir(folder);
}

TEST(AirFile, TextForms) {
  uint32_t address = 0;
  EXPECT_TRUE(air_parse_ipv4("192.168.12.1", &address));
  // The first octet is the highest byte: 192, 168, 12, 1 are C0, A8, 0C, 01.
  EXPECT_EQ(address, 0xC0A80C01u);
  // The module's own reading of an address: leading zeros are only zeros.
  EXPECT_TRUE(air_parse_ipv4("0001.2.3.004", &address));
  EXPECT_EQ(address, 0x01020304u);
  // Wrong counts of parts, empty parts, letters, a trailing blank and values over 255 must fail.
  // Leading zeros do not hide the range check: 00256 is still 256.
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3", "1.2.3.", "00256.1.1.1"}) {
    EXPECT_FALSE(air_parse_ipv4(bad, &address)) << bad;
  }
  uint32_t security = 0;
  // Names match without regard to case: the air texts above write WPA2AES.
  EXPECT_TRUE(air_parse_security("wpa2aes", &security));
  EXPECT_EQ(security, 0x00400004u);
  EXPECT_TRUE(air_parse_security("0x00200002", &security));
  EXPECT_EQ(security, 0x00200002u);
  // 99999999999 does not fit 32 bits, whose largest value is 4294967295.
  EXPECT_FALSE(air_parse_security("99999999999", &security));
}

}  // namespace
