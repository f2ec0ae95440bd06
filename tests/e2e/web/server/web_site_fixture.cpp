/*
 * Brings up a module against a simulated air, joins it to WebNet, starts its web site and lets
 * outside programs talk to it. WebAir's text goes to ModuleTest in the constructor; SetUp then
 * runs JoinStation and StartSite in that order, because StartSite first reads what the join left
 * unread on the link. Requests take the path Url, Get or Raw, then RunPeer, which runs curl or a
 * Python script and hands back its output as text. StoredApp and StoredWifi look past the site, at
 * the module's store file.
 */
#include "tests/e2e/web/server/web_site_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tests/harness/child_process.h"

#include "tests/firmware/wifi/air_test_helpers.h"
#include "tests/harness/peer.h"

namespace web_test {

std::string WebAir(const std::string& prefix, const std::string& softap_prefix) {
  return R"(
[radio]
mac = "02:00:00:AB:CD:EF"
join_ms = 5
handshake_ms = 5

[[ap]]
ssid = "WebNet"
bssid = "02:A1:00:00:00:01"
channel = 6
rssi = -50
security = "WPA2AES"
passphrase = "web-pass-1"
wps = { push_button = true, window_ms = 120000, pin = "12345670" }
network = "192.168.12.0/24"
loopback = ")" +
         prefix + R"(.0/24"
lease = { address = "192.168.12.101", netmask = "255.255.255.0", gateway = "192.168.12.1", dns = ["192.168.12.1"] }

[[ap]]
ssid = "</script><svg onload=alert(1)>\"'"
bssid = "02:A1:00:00:00:02"
channel = 11
rssi = -55
security = "WPA2"
passphrase = "other-pass-1"
network = "192.168.13.0/24"

[softap]
network = "192.168.12.0/24"
loopback = ")" +
         softap_prefix + R"(.0/24"
pool_start = "192.168.12.100"
)";
}

// Failures before the program runs come back as text starting with ERROR. The exit status is not
// reported, and on a time-out the caller gets whatever had arrived by then.
std::string RunPeer(const std::vector<std::string>& argv, int seconds) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return "ERROR pipe";
  ChildProcess child;
  ChildSpawn spawn;
  spawn.argv = argv;
  spawn.stdout_fd = pipe_fds[1];
  std::string error;
  const bool started = child.spawn(spawn, &error);
  // The parent must drop its copy of the write end, or read would not see end of file after the
  // child exits.
  close(pipe_fds[1]);
  if (!started) {
    close(pipe_fds[0]);
    return "ERROR " + error;
  }
  // The whole output: read until the program closes its end.
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // Recomputed on each round, so the limit covers the whole run and not each chunk.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd ready{pipe_fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[65536];
    const ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    out.append(chunk, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  child.wait_exit(std::chrono::seconds(5));
  return out;
}

// Two digits make one byte, so "4869" gives "Hi"; an odd last digit is dropped. Text that is not
// hexadecimal makes std::stoi throw.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

WebSiteTest::WebSiteTest() : WebSiteTest(wifi_test::PrivateLoopbackPrefix()) {}

// The soft AP's subnet is the station's with its second byte moved on, so
// both stay private to this test.
WebSiteTest::WebSiteTest(const std::string& prefix)
    : ModuleTest({.extra_args = {"--port-offset", std::to_string(kPortOffset)},
                  .air = WebAir(prefix, "127.251" + prefix.substr(prefix.rfind('.'))),
                  .control = true}),
      prefix_(prefix),
      softap_prefix_("127.251" + prefix.substr(prefix.rfind('.'))) {}

std::string WebSiteTest::Url(const std::string& path) const {
  return "http://" + StationHost() + ":" + HttpPort() + path;
}

::testing::AssertionResult WebSiteTest::JoinStation() {
  auto done = Command("AT+WSET=0,WebNet", kOk);
  if (!done) return done;
  done = Command("AT+WSEC=0,WPA2AES,web-pass-1", kOk);
  if (!done) return done;
  done = module_.send("AT+WJOIN\r");
  if (!done) return done;
  // Stops at the event, so the rest of the answer up to kOk is still waiting on the link.
  return module_.read_until("[Link-Up Event]", 10s);
}

::testing::AssertionResult WebSiteTest::StartSite() {
  // Consumes the tail of the join's answer; otherwise its kOk could be taken for the answer to the
  // next command.
  auto read = module_.read_until(kOk);
  if (!read) return read;
  auto started = Command("AT+FWEBS=1", kOk);
  if (!started) return started;
  if (!WaitTcpListening(StationHost(), static_cast<uint16_t>(80 + kPortOffset), 10s)) {
    return ::testing::AssertionFailure() << "port 80 never listened";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult WebSiteTest::WaitWebServerState(const std::string& state) {
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + 10s;
  do {
    answer.clear();
    auto sent = module_.send("AT+FWEBS=?\r");
    if (!sent) return sent;
    auto read = module_.read_until(kOk, 5s, &answer);
    if (!read) return read;
    // The line feed in front and the line end behind make the state match a whole line, not part
    // of a longer one.
    if (answer.find("\n" + state + "\r\n") != std::string::npos) return ::testing::AssertionSuccess();
  } while (std::chrono::steady_clock::now() < end);
  return ::testing::AssertionFailure() << "the web server state stayed: " << escape_bytes(answer);
}

void WebSiteTest::SetUp() {
  ModuleTest::SetUp();
  // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
  // here before the module is used.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(JoinStation());
  ASSERT_TRUE(StartSite());
}

std::string WebSiteTest::Get(const std::string& path, const std::string& cookie, const std::string& from) {
  // With --path-as-is curl sends dot segments such as /../ unchanged instead of resolving them
  // first.
  std::vector<std::string> argv = {ProgramPath("curl"), "-s", "-i", "--path-as-is", "--max-time", "20"};
  if (!cookie.empty()) {
    argv.push_back("-H");
    argv.push_back(cookie);
  }
  if (!from.empty()) {
    argv.push_back("--interface");
    argv.push_back(from);
  }
  argv.push_back(Url(path));
  return RunPeer(argv);
}

std::string WebSiteTest::Generator(const std::string& path, const std::string& cookie, const std::string& from) {
  const std::string reply = Get(path, cookie, from);
  const std::string header = kGeneratorHeader;
  EXPECT_EQ(reply.substr(0, header.size()), header) << path;
  return reply.size() >= header.size() ? reply.substr(header.size()) : "";
}

std::string WebSiteTest::Login() {
  const std::string body = Generator("/s2wlogin?UN:" RAVIO_WEB_LOGIN_TEXT "/PW:" RAVIO_WEB_LOGIN_TEXT "^");
  const std::string marker = "ravio_token=";
  const size_t at = body.find(marker);
  EXPECT_NE(at, std::string::npos) << body;
  if (at == std::string::npos) return "";
  // The token is the 32 characters after the marker, so 12 + 32 = 44 characters are copied behind
  // "Cookie: ".
  return "Cookie: " + body.substr(at, marker.size() + 32);
}

std::string WebSiteTest::Raw(const std::string& request, const std::string& second, std::string* ending) {
  std::vector<std::string> argv = {ProgramPath("python3"), RAVIO_WEB_TEST_DIR "/raw_http.py", StationHost(), HttpPort(),
                                   request};
  if (!second.empty()) argv.push_back(second);
  const std::string out = RunPeer(argv);
  const size_t line = out.find('\n');
  // The script's first line is the reply in hexadecimal and its second tells how the connection
  // ended. Without a line feed the ending is empty and the whole output is decoded.
  if (ending) *ending = line == std::string::npos ? "" : out.substr(line + 1, out.find('\n', line + 1) - line - 1);
  return FromHex(out.substr(0, line));
}

record_test::bytes WebSiteTest::StoredApp() {
  record_test::bytes app;
  EXPECT_TRUE(mgmt_test::ReadSections(module_.store_path(), &app));
  return app;
}

record_test::bytes WebSiteTest::StoredWifi() {
  record_test::bytes app, wifi;
  EXPECT_TRUE(mgmt_test::ReadSections(module_.store_path(), &app, &wifi));
  return wifi;
}

}  // namespace web_test
