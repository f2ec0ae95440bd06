// The control socket over a real Unix socket: radio events, button, pins and
// ADC, the queries, the refusals of the path and of bad lines, and clients
// that never read or press for long beside others.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/radio/radio_platform.h"
#include "platform/system/board_pins.h"
#include "platform/system/control_socket.h"
#include "tests/platform/radio/radio_test_support.h"

namespace {

using namespace std::chrono_literals;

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
    for (int fd : more_clients_) close(fd);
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

  // One more client, closed at the end.
  int connect_client() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    more_clients_.push_back(fd);
    return fd;
  }
  // The next reply line on fd, or "(none)" when none came by the deadline.
  static std::string reply_within(int fd, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string reply;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd readable{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return "(none)";
      char c;
      if (read(fd, &c, 1) != 1) return "(closed)";
      if (c == '\n') return reply;
      reply += c;
    }
  }
  static std::string ask_within(int fd, const std::string& line, std::chrono::milliseconds deadline = 10s) {
    std::string out = line + "\n";
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return "(not sent)";
    return reply_within(fd, deadline);
  }

  std::string folder_, path_;
  int fd_ = -1;
  std::vector<int> more_clients_;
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

// A client that writes commands and never reads their replies: once its
// replies fill the socket, its lines wait, and every other client is served.
TEST_F(ControlSocketTest, AClientThatNeverReadsHoldsNobodyElse) {
  start_with_air("");
  int greedy = connect_client();
  const std::string line = "radio state\n";
  size_t lines_sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    ssize_t n = send(greedy, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(line.size())) {
      ++lines_sent;
      continue;
    }
    if (n > 0) continue;  // a part: the rest follows as bytes of later lines
    // Full: the server no longer takes this client's lines. Wait a little
    // in case it was only busy.
    pollfd writable{greedy, POLLOUT, 0};
    if (poll(&writable, 1, 200) == 0) break;
  }
  ASSERT_GT(lines_sent, 100u) << "the greedy client's writes never filled up";
  EXPECT_EQ(reply_within(fd_, 0ms), "(none)");
  EXPECT_EQ(ask_within(fd_, "start count").rfind("OK ", 0), 0u) << "one unread client stalls the others";
  // The most a module serves at once: eight clients, all answered.
  std::vector<int> others;
  for (int i = 0; i < 6; ++i) others.push_back(connect_client());
  for (int fd : others) EXPECT_EQ(ask_within(fd, "radio state").rfind("OK started=1", 0), 0u);
  EXPECT_EQ(reply_within(connect_client(), 10s), "ERROR too many clients");
  // Once the greedy client reads, its waiting lines are answered in turn.
  EXPECT_EQ(reply_within(greedy, 10s).rfind("OK started=1", 0), 0u);
}

// "button press 10000" holds the button for ten seconds and its client's
// reply till then; other clients are served meanwhile, and the presser's
// later lines wait for the release, so its replies keep their order.
TEST_F(ControlSocketTest, ALongPressHoldsOnlyItsOwnClient) {
  start_with_air("");
  ASSERT_EQ(platform_pin_init(2, PIN_INPUT_PULL_UP), 0);
  int short_presser = connect_client();
  ASSERT_EQ(send(short_presser, "button press 200\nstart count\n", 29, MSG_NOSIGNAL), 29);
  EXPECT_EQ(reply_within(short_presser, 10s), "OK");
  EXPECT_TRUE(platform_pin_get(2)) << "released before the reply";
  EXPECT_EQ(reply_within(short_presser, 10s).rfind("OK ", 0), 0u) << "the line after the press";

  int long_presser = connect_client();
  ASSERT_EQ(send(long_presser, "button press 10000\nstart count\n", 31, MSG_NOSIGNAL), 31);
  ASSERT_TRUE(wait_until([] { return !platform_pin_get(2); }, 10000)) << "the long press began";
  EXPECT_NE(ask_within(fd_, "pins").find("2=in-pull-up:0"), std::string::npos) << "the press holds every client";
  EXPECT_EQ(ask_within(short_presser, "start").rfind("OK count=", 0), 0u);
  EXPECT_FALSE(platform_pin_get(2));
  EXPECT_EQ(reply_within(long_presser, 0ms), "(none)") << "the presser's reply waits for the release";
  // Stopping the socket (a reset) ends the press.
  control_socket_stop();
  EXPECT_TRUE(platform_pin_get(2));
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
