// The control socket over a real Unix socket: radio events, button, pins and
// ADC, the queries, and the refusals of the path and of bad lines.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/system/board_pins.h"
#include "platform/system/control_socket.h"
#include "platform/radio/radio_platform.h"
#include "tests/platform/radio/radio_test_support.h"

namespace {

class ControlSocketTest : public RadioTest {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/ravio-control-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/control";
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    radio_platform_stop();
    RadioTest::TearDown();
    std::remove((folder_ + "/air.toml").c_str());
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
  }
  void start_with_air(const std::string& air_text) {
    std::ofstream(folder_ + "/air.toml") << air_text;
    std::string air_path = folder_ + "/air.toml";
    platform_options options{};
    options.air_path = air_path.c_str();
    options.control_path = path_.c_str();
    options.port_offset = 9000;
    int offset = -1;
    std::string error;
    ASSERT_EQ(radio_platform_start(options, &offset, &error), 0) << error;
    EXPECT_EQ(offset, 9000);
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // Sends one line, returns the reply line.
  std::string ask(const std::string& line) {
    std::string out = line + "\n";
    EXPECT_EQ(write(fd_, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    std::string reply;
    char c;
    while (read(fd_, &c, 1) == 1 && c != '\n') reply += c;
    return reply;
  }

  std::string folder_, path_;
  int fd_ = -1;
};

const char* const kHomeAir = R"(
[radio]
join_ms = 1
handshake_ms = 1
[[ap]]
ssid = "My Home"
bssid = "02:00:00:00:00:01"
security = "WPA2AES"
passphrase = "my-home-passphrase"
)";

TEST_F(ControlSocketTest, LinkLossAndReturnDrivenThroughTheSocket) {
  start_with_air(kHomeAir);
  radio_ssid ssid = make_ssid("My Home");
  const std::string key = "my-home-passphrase";
  ASSERT_EQ(wifi_join(&ssid, RADIO_SECURITY_WPA2_AES, reinterpret_cast<const uint8_t*>(key.data()),
                      static_cast<uint8_t>(key.size())),
            0);
  recorder.register_for_link_events();
  // An SSID with a space is the rest of the line.
  EXPECT_EQ(ask("ap-down My Home"), "OK link lost");
  ASSERT_TRUE(recorder.wait_count(1));
  EXPECT_NE(ask("radio state").find("station=lost ssid=My Home"), std::string::npos);
  EXPECT_EQ(ask("ap-up 02:00:00:00:00:01\r"), "OK link returns");
  ASSERT_TRUE(recorder.wait_count(3));
  EXPECT_EQ(recorder.events()[2].status, RADIO_HANDSHAKE_COMPLETE);
  EXPECT_EQ(ask("handshake 0x108"), "OK status 264");
  ASSERT_TRUE(recorder.wait_count(4));
  EXPECT_EQ(recorder.events()[3].status, 0x108u);
  EXPECT_EQ(ask("roam"), "OK roamed to 02:00:00:00:00:01");
  EXPECT_EQ(ask("deauth"), "OK deauthenticated");
  EXPECT_EQ(ask("deauth"), "ERROR not joined");
  EXPECT_EQ(ask("ap-down"), "ERROR ap-down needs an SSID or BSSID");
  EXPECT_EQ(ask("ap-down Elsewhere"), "ERROR no access point Elsewhere");
  EXPECT_EQ(ask("handshake soon"), "ERROR handshake needs a status word");
}

TEST_F(ControlSocketTest, ButtonPinsAndAdc) {
  start_with_air("");
  ASSERT_EQ(platform_pin_init(2, PIN_INPUT_PULL_UP), 0);
  ASSERT_EQ(platform_pin_init(5, PIN_INPUT_FLOATING), 0);
  EXPECT_TRUE(platform_pin_get(2));
  EXPECT_EQ(ask("button down"), "OK");
  EXPECT_FALSE(platform_pin_get(2));
  EXPECT_EQ(ask("button up"), "OK");
  EXPECT_TRUE(platform_pin_get(2));
  EXPECT_EQ(ask("button press 20"), "OK");
  EXPECT_TRUE(platform_pin_get(2)) << "released again when the reply comes";
  pin_change log[64];
  size_t count = platform_pin_change_log(log, 64);
  size_t lows = 0;
  for (size_t i = 0; i < count; ++i) lows += log[i].pin == 2 && !log[i].high;
  EXPECT_GE(lows, 2u) << "the press went low in between";

  EXPECT_EQ(ask("gpio 5 1"), "OK");
  EXPECT_TRUE(platform_pin_get(5));
  EXPECT_EQ(ask("adc 1 1234"), "OK");
  EXPECT_EQ(platform_adc_read(1), 1234);
  EXPECT_EQ(ask("adc 200 7"), "ERROR no ADC input 200");
  std::string pins = ask("pins");
  EXPECT_NE(pins.find("2=in-pull-up:1"), std::string::npos) << pins;
  EXPECT_NE(pins.find("5=in:1"), std::string::npos) << pins;

  for (const char* bad : {"gpio 40 1", "gpio 5 2", "gpio five 1", "adc 1 4096", "adc 1", "button press 0",
                          "button press 10001", "button sideways"}) {
    EXPECT_EQ(ask(bad).rfind("ERROR ", 0), 0u) << bad;
  }
}

TEST_F(ControlSocketTest, QueriesAndBadLines) {
  start_with_air("");
  std::string count = ask("start count");
  ASSERT_EQ(count.rfind("OK ", 0), 0u) << count;
  EXPECT_GE(std::stoi(count.substr(3)), 1);
  std::string start = ask("start");
  EXPECT_EQ(start, "OK count=" + count.substr(3) + " cause=power-on");
  EXPECT_EQ(ask("radio state").rfind("OK started=1 station=down softap=down", 0), 0u);
  EXPECT_EQ(ask("leases"), "OK");
  EXPECT_EQ(ask("help").rfind("OK ap-down ap-up", 0), 0u);
  EXPECT_EQ(ask("explode now"), "ERROR unknown command explode (try help)");
  EXPECT_EQ(ask(""), "ERROR empty command");
  EXPECT_EQ(ask(std::string(5000, 'x')), "ERROR line too long");
  EXPECT_EQ(ask("radio state").rfind("OK ", 0), 0u) << "the connection goes on after a long line";
}

TEST_F(ControlSocketTest, PathIsOwnerOnlyAndOnlyAStaleSocketIsReplaced) {
  start_with_air("");
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Started again at the same path (as after a reset): the old socket goes.
  std::string error;
  ASSERT_EQ(control_socket_start(path_.c_str(), &error), 0) << error;
  control_socket_stop();

  std::string file = folder_ + "/air.toml";
  EXPECT_EQ(control_socket_start(file.c_str(), &error), -1);
  EXPECT_EQ(error, file + ": exists and is not a socket");
  std::ifstream kept(file);
  EXPECT_TRUE(kept.good()) << "a file that is not a socket is never removed";
  EXPECT_EQ(control_socket_start((folder_ + "/" + std::string(200, 'p')).c_str(), &error), -1);
  EXPECT_NE(error.find("path too long"), std::string::npos);
}

TEST_F(ControlSocketTest, UnreadableOrBadAirStopsTheStart) {
  platform_options options{};
  options.port_offset = -1;
  std::string missing = folder_ + "/missing.toml";
  options.air_path = missing.c_str();
  std::string error;
  EXPECT_EQ(radio_platform_start(options, nullptr, &error), -1);
  EXPECT_EQ(error, missing + ": cannot be read");

  std::ofstream(folder_ + "/air.toml") << "[[ap]]\nssid = \"A\"\nchannel = 99999\n";
  std::string bad = folder_ + "/air.toml";
  options.air_path = bad.c_str();
  EXPECT_EQ(radio_platform_start(options, nullptr, &error), -1);
  EXPECT_EQ(error, bad + ":3: ap[1].channel: must be 1-196");

  // Without an air file: the built-in one, and a port offset of its own choosing.
  options.air_path = nullptr;
  int offset = -1;
  ASSERT_EQ(radio_platform_start(options, &offset, &error), 0) << error;
  EXPECT_TRUE(offset == 0 || offset == 8000) << offset;
  radio_ssid ssid = make_ssid("RavioNet");
  EXPECT_EQ(wifi_join(&ssid, RADIO_SECURITY_WPA2_AES, reinterpret_cast<const uint8_t*>("ravio-example"), 13), 0);
}

}  // namespace
