// The link-up event's address lines and the link callbacks' effects, with
// the output captured as an air command's reply.
#include "firmware/serial/serial_core.h"
#include "firmware/wifi/wifi_link.h"
#include "tests/firmware/commands/wcmds_test_support.h"
#include "tests/firmware/wifi/wifi_test_support.h"

namespace {
using namespace wifi_test;
using wcmds_test::CapturedOutput;

// Gives each test an open access point on a loopback prefix of its own, stored as entry 0, with
// message level 2 and all ten event format characters on. The output is captured from the
// fixture's construction, so it includes everything a test's join prints.
class LinkEvents : public NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    g_app_config.message_level = 2;
    // Copies the ten characters without a terminator.
    std::memcpy(g_app_config.event_format, "1111111111", 10);
    const std::string prefix = PrivateLoopbackPrefix();
    ASSERT_NO_FATAL_FAILURE(StartAir(R"(
[radio]
join_ms = 2
handshake_ms = 2
[[ap]]
ssid = "EventNet"
security = "OPEN"
network = "10.1.2.0/24"
loopback = ")" + prefix + R"(.0/24"
lease = { address = "10.1.2.33", netmask = "255.255.255.0", gateway = "10.1.2.254" }
)"));
    StoreAp(0, "EventNet", RADIO_SECURITY_OPEN, "");
  }
  CapturedOutput output_;
};

TEST_F(LinkEvents, StationJoinPrintsLinkUpWithAddressLines) {
  g_app_config.wifi_mode = 0;
  ASSERT_EQ(wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_DHCP_CLIENT, nullptr), 0);
  EXPECT_EQ(output_.take(),
            "Joining : EventNet\r\nSuccessfully joined : EventNet\r\n"
            "\r\n[Link-Up Event]\r\n  IP Addr    : 10.1.2.33\r\n  Gateway    : 10.1.2.254\r\n");
  EXPECT_EQ(link_up_flag.load(), 1);
  EXPECT_EQ(IsWifiLinkUp(), 1);
}

TEST_F(LinkEvents, ProgressAndAddressLinesFollowTheirFormatCharacter) {
  g_app_config.wifi_mode = 0;
  // Index 9 is the last of the ten characters. Turning it off removes the two joining lines and
  // both address lines, and only the event's heading is left.
  g_app_config.event_format[9] = '0';
  ASSERT_EQ(wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_DHCP_CLIENT, nullptr), 0);
  EXPECT_EQ(output_.take(), "\r\n[Link-Up Event]\r\n");
}

TEST_F(LinkEvents, LinkDownCallbackLeavesDataModeAndReports) {
  g_app_config.wifi_mode = 0;
  ASSERT_EQ(wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_DHCP_CLIENT, nullptr), 0);
  // Drops the text of the join, so that the next comparison sees only what the link-down callback
  // prints.
  output_.take();
  // Data mode on SCID 2 gives the callback something to undo: the mode, the socket flag and the
  // SCID are all checked afterwards.
  SetSerialMode(SERIAL_MODE_DATA);
  SetDataModeSocketFlag(1);
  SetDataModeScid(2);
  wifi_link_down_callback();
  EXPECT_EQ(output_.take(), "\r\n[Link-Down Event]\r\n");
  EXPECT_EQ(SerialMode(), SERIAL_MODE_COMMAND);
  EXPECT_EQ(DataModeSocketFlag(), 0);
  EXPECT_EQ(DataModeScid(), NO_DATA_MODE_SOCKET);
  EXPECT_EQ(link_up_flag.load(), 0);
}

}  // namespace
