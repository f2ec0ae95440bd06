// The module's button driven through the control socket: presses for the
// default variants, long holds for VANTO and XXX-KELDRIM, each ending in the
// system event or restart the variant gives it; and the two LEDs read from
// the pins while the link comes up and a socket enters data mode.
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>

#include "tests/firmware/config/record_bytes.h"
#include "tests/harness/e2e_support.h"
#include "tests/harness/store_file.h"

namespace {
using namespace record_test;

constexpr char kApModeLaunch[] = "Set AP Mode & Web Server Launch\r\n";
constexpr char kFactoryDefault[] = "Set Factory Default\r\n";

std::string StoredText(const bytes& record, size_t offset, size_t size) {
  const char* text = reinterpret_cast<const char*>(record.data() + offset);
  return std::string(text, strnlen(text, size));
}

struct button_case {
  const char* name;
  const char* customer;        // the stored customer, written into the store file
  const char* stimulus;        // the control-socket button command
  std::string answer;          // what the module prints before it restarts
  const char* customer_after;  // stored once the module has restarted
};

void PrintTo(const button_case& c, std::ostream* out) { *out << c.name; }

class ButtonVariants : public ::testing::TestWithParam<button_case> {
 protected:
  ButtonVariants() : module_({.control = true}) {}

  std::string StoredCustomer() {
    bytes stored;
    EXPECT_TRUE(mgmt_test::ReadSections(module_.store_path(), &stored));
    return StoredText(stored, app::customer, 20);
  }

  ModuleHarness module_;
};

TEST_P(ButtonVariants, PressOrHoldEndsInItsSystemEvent) {
  const button_case& c = GetParam();
  ASSERT_TRUE(module_.start_on_uart());
  // The customer as an uploaded configuration image would carry it (the
  // hold variant's name cannot be set by command).
  module_.stop();
  ASSERT_TRUE(mgmt_test::PatchApp(module_.store_path(), [&](bytes& app) {
    put_fill(app, app::customer, 20, 0);
    put_text(app, app::customer, c.customer);
  }));
  ASSERT_TRUE(module_.start());
  ASSERT_TRUE(module_.read_until(kBootBanner));
  ASSERT_TRUE(module_.command("AT", kOk));

  const uint32_t next_start = module_.starts_seen() + 1;
  // "button down" leaves the button held: the event must come while it is.
  ASSERT_TRUE(module_.control_ok(c.stimulus, nullptr, 15s));
  ASSERT_TRUE(module_.expect(c.answer, 10s));
  ASSERT_TRUE(module_.wait_for_start(next_start, 20s));
  EXPECT_EQ(module_.start_cause(next_start), "software reset");
  EXPECT_EQ(StoredCustomer(), c.customer_after);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ButtonVariants,
    ::testing::Values(
        // Posted on the sixth poll after the press began, still held.
        button_case{"DefaultPressLaunchesApMode", "OSTREL", "button down", std::string(kApModeLaunch) + kOk, "OSTREL"},
        button_case{"DrenoaPressLaunchesApMode", "DRENOA", "button press 300", std::string(kApModeLaunch) + kOk,
                    "DRENOA"},
        // 21 polls held; the launch of this variant restores the defaults first.
        button_case{"VantoHoldLaunchesApModeWithDefaults", "VANTO", "button down",
                    std::string(kApModeLaunch) + "(with Factory Default)\r\n" + kOk, "VANTO"},
        // Released within 25 polls: "[OK]" and a restart, the record untouched.
        button_case{"KeldrimShortHoldRestarts", "XXX-KELDRIM", "button press 1000", kOk, "XXX-KELDRIM"},
        // 26-75 polls: factory defaults, which keep the customer.
        button_case{"KeldrimFiveSecondsGivesFactoryDefaults", "XXX-KELDRIM", "button press 5000",
                    std::string(kFactoryDefault) + kOk, "XXX-KELDRIM"},
        // More than 75 polls: the default customer, then factory defaults.
        button_case{"KeldrimLongHoldLeavesTheVariant", "XXX-KELDRIM", "button press 9500",
                    std::string(kFactoryDefault) + kOk, "OSTREL"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// The LEDs are lit while their pin is low: 11 the link, 12 data mode.
class Leds : public LinkedModule {
 protected:
  bool JoinsInSetUp() const override { return false; }
};

// "<level>@<ms> ..." of a pin's log: how often it went to 0 (lit), and its
// last level.
struct PinTrace {
  int lit = 0;
  bool ends_high = false;
};
PinTrace TraceOf(const std::string& log) {
  PinTrace trace;
  std::istringstream changes(log);
  std::string change;
  while (changes >> change) {
    trace.lit += change[0] == '0' ? 1 : 0;
    trace.ends_high = change[0] == '1';
  }
  return trace;
}

// Every start but VANTO's end of an AP-mode launch blinks both LEDs three
// times and leaves them dark; the pins' set-up lights nothing on its own.
TEST_F(Leds, StartBlinksBothThreeTimes) {
  // The command line is served once the start-up, blinks included, is over:
  // the logs are whole from here on.
  ASSERT_TRUE(module_.command("AT", kOk));
  std::string log_11, log_12;
  ASSERT_TRUE(module_.control_ok("pins log 11", &log_11));
  ASSERT_TRUE(module_.control_ok("pins log 12", &log_12));
  const PinTrace link = TraceOf(log_11);
  const PinTrace data_mode = TraceOf(log_12);
  EXPECT_EQ(link.lit, 3) << log_11;
  EXPECT_EQ(data_mode.lit, 3) << log_12;
  EXPECT_TRUE(link.ends_high) << log_11;
  EXPECT_TRUE(data_mode.ends_high) << log_12;
}

TEST_F(Leds, LinkAndDataModeShowOnTheirPins) {
  ASSERT_TRUE(module_.wait_control("pins", "11=out:1 12=out:1"));
  ASSERT_NO_FATAL_FAILURE(Join());
  EXPECT_TRUE(module_.wait_control("pins", "11=out:0 12=out:1"));

  const uint16_t port = FreePort(PeerHost());
  Peer peer({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=" + PeerHost() + ",reuseaddr", "STDIO"});
  ASSERT_TRUE(peer.started()) << peer.error();
  ASSERT_TRUE(WaitTcpListening(PeerHost(), port));
  ASSERT_TRUE(Open("O,TCN,192.168.12.2," + std::to_string(port) + ",,1", "\r\n[CONNECT 0]\r\n"));
  EXPECT_TRUE(module_.wait_control("pins", "11=out:0 12=out:0"));

  // The escape back to command mode darkens the data-mode LED only.
  ASSERT_TRUE(module_.send("+++"));
  ASSERT_TRUE(module_.expect(kOk, 10s));
  EXPECT_TRUE(module_.wait_control("pins", "11=out:0 12=out:1"));

  ASSERT_TRUE(module_.send("AT+WLEAVE\r"));
  ASSERT_TRUE(module_.read_until("[Link-Down Event]\r\n", 10s));
  EXPECT_TRUE(module_.wait_control("pins", "11=out:1 12=out:1"));
}

}  // namespace
