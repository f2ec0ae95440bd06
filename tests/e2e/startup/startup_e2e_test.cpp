// Start-up and Wi-Fi power save end to end: the Wi-Fi chip's board lines
// once the driver started it, the stored antenna and RF interference mode on
// the radio after a power cycle, and "+MWIFIPS="
// switching the radio's power save and the network's timers, over the
// module's pty with the radio's state read on the control socket.
#include <functional>
#include <sstream>
#include <string>

#include "tests/harness/module_harness.h"
#include "tests/harness/module_test.h"
#include "tests/harness/peer.h"
#include "tests/harness/store_file.h"

namespace {
using namespace record_test;

// One WPA2 network of the test's own, on a loopback subnet of its own.
const TestNetwork network;

class Startup : public ModuleTest {
 protected:
  Startup() : ModuleTest({.air = network.air(), .control = true}) {}

  // Power-cycles the module with a changed stored record and reads up to
  // its banner.
  void PowerCycleWith(const std::function<void(bytes&)>& change) {
    module_.stop();
    ASSERT_TRUE(mgmt_test::PatchApp(module_.store_path(), change));
    ASSERT_TRUE(module_.start());
    ASSERT_TRUE(module_.read_until(kBootBanner));
  }

  void Join() {
    ASSERT_TRUE(Command(std::string("AT+WSET=0,") + kSsid, kOk));
    ASSERT_TRUE(Command(std::string("AT+WSEC=0,WPA2AES,") + kPassphrase, kOk));
    ASSERT_TRUE(module_.send("AT+WJOIN\r"));
    ASSERT_TRUE(module_.read_until("[Link-Up Event]\r\n", 10s));
    ASSERT_TRUE(module_.read_until(kOk));
    ASSERT_TRUE(module_.wait_control("radio state", "station=up"));
  }

  // The radio state holds every word of the text.
  ::testing::AssertionResult RadioHas(const std::string& words) { return ReplyHas("radio state", words); }

  // The control socket's reply to query holds every word of the text.
  ::testing::AssertionResult ReplyHas(const std::string& query, const std::string& words) {
    std::string state;
    auto ok = module_.control_ok(query, &state);
    if (!ok) return ok;
    size_t start = 0;
    while (start < words.size()) {
      size_t end = words.find(' ', start);
      if (end == std::string::npos) end = words.size();
      const std::string word = words.substr(start, end - start);
      if ((" " + state + " ").find(" " + word + " ") == std::string::npos) {
        return ::testing::AssertionFailure() << "no " << word << " in " << state;
      }
      start = end + 1;
    }
    return ::testing::AssertionSuccess();
  }
};

// Levels of one pin's change log ("1@12 0@40" gives "10").
std::string LevelsOf(const std::string& log) {
  std::string levels;
  std::istringstream entries(log);
  for (std::string entry; entries >> entry;) levels += entry[0];
  return levels;
}

// The driver start powers the chip (PA12, pin 19, low), takes it out of
// reset (PB8, pin 39, high) and runs its 32 kHz sleep clock (pin 38); until
// then PA12 was high and the chip held in reset.
TEST_F(Startup, WifiChipIsPoweredOutOfResetAndClockedAfterAStart) {
  ASSERT_TRUE(module_.wait_control("pins", "38=pwm:32768Hz/50%"));
  EXPECT_TRUE(ReplyHas("pins", "19=out:0 38=pwm:32768Hz/50% 39=out:1"));
  std::string power, reset;
  ASSERT_TRUE(module_.control_ok("pins log 19", &power));
  ASSERT_TRUE(module_.control_ok("pins log 39", &reset));
  ASSERT_FALSE(power.empty() || reset.empty()) << "no change logged";
  EXPECT_NE(LevelsOf(power).find("10"), std::string::npos) << power;
  EXPECT_EQ(LevelsOf(power).back(), '0') << power;
  EXPECT_NE(LevelsOf(reset).find("01"), std::string::npos) << reset;
  EXPECT_EQ(LevelsOf(reset).back(), '1') << reset;
}

TEST_F(Startup, StoredAntennaAndInterferenceModeAreOnTheRadioAfterAStart) {
  struct Case {
    uint8_t antenna;
    uint32_t rf_mode;
    std::string radio;        // words of the radio state
    std::string diagnostics;  // level 3, after the banner
    std::string antenna_query;
  } cases[] = {
      {1, 3, "antenna=1 interference=3", "", "1(1)"},
      {0, 4, "antenna=0 interference=4", "", "0(0)"},
      // Values the radio refuses: it keeps its own (automatic antenna, mode
      // 0), the start goes on and says why.
      {2, 7, "antenna=3 interference=0", "Antenna configure error(2)\r\nSet Interference mode error(7)\r\n", "2(3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.antenna) + "," + std::to_string(c.rf_mode));
    ASSERT_NO_FATAL_FAILURE(PowerCycleWith([&](bytes& a) {
      put_u8(a, app::antenna, c.antenna);
      put_u32(a, app::rf_mode, c.rf_mode);
      put_u8(a, app::message_level, 3);
    }));
    if (!c.diagnostics.empty()) {
      EXPECT_TRUE(module_.expect(c.diagnostics));
    }
    EXPECT_TRUE(RadioHas(c.radio));
    EXPECT_TRUE(Command("AT+WANT=?", c.antenna_query + "\r\n" + kOk));
    EXPECT_TRUE(module_.expect_nothing_more());
  }
}

TEST_F(Startup, WifiPowerSaveFollowsTheCommandOnceJoined) {
  ASSERT_TRUE(Command("AT+MMSG=3", kOk));
  ASSERT_TRUE(
      Command("AT+MWIFIPS=1",
              std::string("For using Wi-Fi Power Save Mode, Ravio800 have to connect to Access Point\r\n") + kError));
  ASSERT_NO_FATAL_FAILURE(Join());
  ASSERT_TRUE(Command("AT+MWIFIPS=1", std::string("Enable Wi-Fi Power Save Mode\r\n") + kOk));
  EXPECT_TRUE(RadioHas("powersave=1 powersave_delay=0"));
  ASSERT_TRUE(Command("AT+MWIFIPS=1", std::string("Ravio800 already enable Wi-Fi Power Save Mode\r\n") + kOk));
  ASSERT_TRUE(Command("AT+MWIFIPS=?", std::string("1,0\r\n") + kOk));

  ASSERT_TRUE(Command("AT+MWIFIPS=2,15", kInvalid));
  ASSERT_TRUE(Command("AT+MWIFIPS=2,110", kInvalid));
  ASSERT_TRUE(Command("AT+MWIFIPS=2,30", std::string("Enable Wi-Fi Power Save Mode with throughput\r\n") + kOk));
  EXPECT_TRUE(RadioHas("powersave=2 powersave_delay=30"));
  ASSERT_TRUE(Command("AT+MWIFIPS=2,50",
                      std::string("Ravio800 already enable Wi-Fi Power Save Mode while attempting to maximize "
                                  "throughtput\r\n") +
                          kOk));
  ASSERT_TRUE(Command("AT+MWIFIPS=?", std::string("2,30\r\n") + kOk));

  ASSERT_TRUE(Command("AT+MWIFIPS=0", std::string("Disable Wi-Fi Power Save Mode\r\n") + kOk));
  EXPECT_TRUE(RadioHas("powersave=0 powersave_delay=0"));
  ASSERT_TRUE(Command("AT+MWIFIPS=0", std::string("Ravio800 already disable Wi-Fi Power Save Mode\r\n") + kOk));
  // A delay of 0 is a delay.
  ASSERT_TRUE(Command("AT+MWIFIPS=2,0", std::string("Enable Wi-Fi Power Save Mode with throughput\r\n") + kOk));
  EXPECT_TRUE(RadioHas("powersave=2 powersave_delay=0"));
  EXPECT_TRUE(module_.expect_nothing_more());
}

// An open socket keeps the network's timers running: power save reaches the
// radio, the suspension is refused and said so. Once the socket is gone the
// same steps succeed.
TEST_F(Startup, WifiPowerSaveLeavesTheNetworkRunningWhileASocketIsOpen) {
  ASSERT_NO_FATAL_FAILURE(Join());
  const uint16_t port = FreePort(network.host(101));
  ASSERT_NE(port, 0);
  ASSERT_TRUE(module_.send("AT+SCON=O,TSN,,," + std::to_string(port) + ",0\r"));
  // The socket's thread reports the listen before or after the result.
  std::string opened;
  ASSERT_TRUE(module_.read_until(kOk, 5s, &opened));
  if (opened.find("[LISTEN 0]\r\n") == std::string::npos) {
    ASSERT_TRUE(module_.read_until("[LISTEN 0]\r\n"));
  }
  ASSERT_TRUE(Command("AT+MMSG=3", kOk));

  ASSERT_TRUE(Command("AT+MWIFIPS=1",
                      std::string("Enable Wi-Fi Power Save Mode\r\nError : wiced_network_suspend()\r\n") + kError));
  EXPECT_TRUE(RadioHas("powersave=1"));
  ASSERT_TRUE(Command("AT+MWIFIPS=?", std::string("1,0\r\n") + kOk));
  ASSERT_TRUE(Command("AT+MWIFIPS=0", std::string("Disable Wi-Fi Power Save Mode\r\n") + kOk));

  ASSERT_TRUE(module_.send("AT+SMGMT=ALL\r"));
  ASSERT_TRUE(module_.read_until(kOk));
  const auto end = std::chrono::steady_clock::now() + 5s;
  std::string listing;
  while (listing.find("Number of Sockets : 0") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << escape_bytes(listing);
    ASSERT_TRUE(module_.send("AT+SMGMT=?\r"));
    listing.clear();
    ASSERT_TRUE(module_.read_until(kOk, 5s, &listing));
  }
  ASSERT_TRUE(Command("AT+MWIFIPS=2,10", std::string("Enable Wi-Fi Power Save Mode with throughput\r\n") + kOk));
  EXPECT_TRUE(RadioHas("powersave=2 powersave_delay=10"));
  ASSERT_TRUE(Command("AT+MWIFIPS=0", std::string("Disable Wi-Fi Power Save Mode\r\n") + kOk));
}

}  // namespace
