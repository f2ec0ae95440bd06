// The harness's air and control-socket support: the air it writes is the one
// the radio hears, and the control socket follows the module across a reset.
#include <gtest/gtest.h>

#include "tests/harness/module_harness.h"

namespace {

constexpr char kAir[] = R"(
[[ap]]
ssid = "HarnessNet"
bssid = "02:00:00:00:aa:01"
channel = 11
security = "WPA2AES"
passphrase = "harness-pass"
)";

TEST(HarnessControl, AirFileAndControlSocketAcrossAReset) {
  ModuleHarness module({.air = kAir, .control = true});
  ASSERT_TRUE(module.start());
  std::string reply;
  ASSERT_TRUE(module.control_ok("start", &reply));
  EXPECT_EQ(reply, "count=1 cause=power-on");
  // The radio hears what the written air describes.
  ASSERT_TRUE(module.control_ok("ap-down HarnessNet", &reply));
  ASSERT_TRUE(module.control_ok("ap-up 02:00:00:00:aa:01", &reply));
  EXPECT_EQ(module.control("ap-down NoSuchNet").rfind("ERROR", 0), 0u);
  EXPECT_TRUE(module.wait_control("start count", "OK 1"));

  // A fresh store: the first byte on the link picks the UART and resets.
  ASSERT_TRUE(module.read_until("[Ravio800 Ready]\r\n", 10s));
  ASSERT_TRUE(module.send("\r"));
  ASSERT_TRUE(module.wait_for_start(2));
  ASSERT_TRUE(module.control_ok("start", &reply));
  EXPECT_EQ(reply, "count=2 cause=software");
}

}  // namespace
