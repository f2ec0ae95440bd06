// Joining, leaving and losing the link end to end: the module on its pty,
// the air from a fixture, link changes driven through the control socket.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/module_harness.h"

namespace {

constexpr char kBanner[] = "\r\n[Ravio800 Ready]\r\n";
constexpr char kOk[] = "[OK]\r\n";
constexpr char kError[] = "[ERROR]\r\n";

constexpr char kWpa2Air[] = R"(
[radio]
join_ms = 5
handshake_ms = 5

[[ap]]
ssid = "JoinNet"
bssid = "02:A1:00:00:00:01"
channel = 6
security = "WPA2AES"
passphrase = "join-pass-1"
network = "192.168.12.0/24"
loopback = "127.12.0.0/24"
lease = { address = "192.168.12.101", netmask = "255.255.255.0", gateway = "192.168.12.1", dns = ["192.168.12.1"] }
)";

class WifiJoin : public ::testing::Test {
 protected:
  // A test fixture can pass its own air text; control is switched on because the tests ask for the
  // radio state with wait_control.
  explicit WifiJoin(std::string air = kWpa2Air) : module_({.air = std::move(air), .control = true}) {}

  void SetUp() override {
    ASSERT_TRUE(module_.start());
    ASSERT_TRUE(module_.read_until(kBanner));
    // A fresh store: the first byte picks the UART and restarts the module.
    ASSERT_TRUE(module_.send("\r"));
    ASSERT_TRUE(module_.expect(kOk));
    // start() made the first start and the link choice causes the second, hence 2. The banner is
    // printed again after it and has to be read, or it would stand in front of the first command's
    // echo.
    ASSERT_TRUE(module_.wait_for_start(2));
    ASSERT_TRUE(module_.read_until(kBanner));
  }

  ::testing::AssertionResult Command(const std::string& line, const std::string& answer,
                                     std::chrono::milliseconds deadline = 5s) {
    auto sent = module_.send(line + "\r");
    if (!sent) return sent;
    // The echo ends in \r\n although only \r was sent, and the answer must follow it directly.
    return module_.expect(line + "\r\n" + answer, deadline);
  }

  ModuleHarness module_;
};

TEST_F(WifiJoin, JoinPrintsProgressLinkUpAddressesThenOk) {
  ASSERT_TRUE(Command("AT+WSET=0,JoinNet", kOk));
  ASSERT_TRUE(Command("AT+WSEC=0,WPA2,join-pass-1", kOk));
  ASSERT_TRUE(Command("AT+WJOIN",
                      "Joining : JoinNet\r\n"
                      "Successfully joined : JoinNet\r\n"
                      "\r\n[Link-Up Event]\r\n"
                      "  IP Addr    : 192.168.12.101\r\n"
                      "  Gateway    : 192.168.12.1\r\n"
                      "[OK]\r\n"));
  EXPECT_TRUE(module_.wait_control("radio state", "station=up"));
  // With the link already up, the second join must print neither progress lines nor another
  // link-up event.
  ASSERT_TRUE(Command("AT+WJOIN", "Already Associated : Station Mode\r\n[OK]\r\n"));
  EXPECT_TRUE(module_.expect_nothing_more());
}

}  // namespace
