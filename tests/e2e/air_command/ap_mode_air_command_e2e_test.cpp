// The AP-mode launch's second start serves air commands over TCP on port
// 50001 of the soft AP, for the clients the soft AP's subnet holds.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/air_command/air_command_peer.h"
#include "tests/firmware/wifi/air_test_helpers.h"
#include "tests/harness/module_harness.h"
#include "tests/harness/module_test.h"
#include "tests/harness/peer.h"

namespace {

using air_test::AirPacket;
using air_test::AirPeer;

constexpr uint16_t kApModePort = 50001;

// The soft AP's network 192.168.12.0/24 on a loopback subnet of this test's own.
std::string SoftApAir(const std::string& prefix) {
  return "[radio]\njoin_ms = 5\nhandshake_ms = 5\n\n[softap]\nnetwork = \"192.168.12.0/24\"\nloopback = \"" + prefix +
         ".0/24\"\npool_start = \"192.168.12.100\"\n";
}

class ApModeAirCommand : public ModuleTest {
 protected:
  ApModeAirCommand() : ApModeAirCommand(wifi_test::PrivateLoopbackPrefix()) {}
  explicit ApModeAirCommand(std::string prefix)
      : ModuleTest({.air = SoftApAir(prefix), .control = true}), prefix_(std::move(prefix)) {}

  // The command queue exists once the main loop answers.
  void SetUp() override {
    ASSERT_TRUE(module_.start_on_uart());
    ASSERT_TRUE(Command("AT", kOk));
  }

  std::string prefix_;
};

TEST_F(ApModeAirCommand, LaunchServesTcpPort50001) {
  const uint32_t next_start = module_.starts_seen() + 1;
  ASSERT_TRUE(module_.control_ok("command-event 105 1"));
  ASSERT_TRUE(module_.wait_for_start(next_start, 15s));
  ASSERT_TRUE(module_.read_until("[Link-Up Event]\r\n", 15s));
  const std::string module_host = prefix_ + ".1";
  ASSERT_TRUE(WaitTcpListening(module_host, kApModePort, 15s));

  // A client the soft AP leased 192.168.12.100.
  AirPeer client(SOCK_STREAM, prefix_ + ".100");
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client.Connect(module_host, kApModePort));
  ASSERT_TRUE(client.Send(AirPacket("AT+MAIRCMD=?\r")));
  const std::string reply = std::string("O,T,50001,1\r\n") + kOk;
  EXPECT_EQ(client.ReceiveStream(reply.size(), 10s), reply);
}

}  // namespace
