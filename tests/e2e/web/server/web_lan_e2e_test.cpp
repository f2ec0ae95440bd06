// The site on a LAN it shares with others: a flood of clients is answered
// whole, only requests for the site's own address or name are served (a
// page under a DNS name of its own reaches nothing), and wrong logins slow
// down their own client only.
#include <thread>

#include "tests/e2e/web/server/web_site_fixture.h"
#include "tests/harness/peer.h"

namespace web_test {
namespace {

const std::string kLogin = RAVIO_WEB_LOGIN_TEXT;

TEST_F(WebSiteTest, AFloodOfClientsIsAnsweredWhole) {
  const std::string out = RunPeer(
      {ProgramPath("python3"), RAVIO_WEB_TEST_DIR "/parallel_http.py", StationHost(), HttpPort(), "32", "10", "/",
       "/styles/buttons.css", "/scripts/general_ajax_script.js", "/get_custom_info", "/images/wps_icon.png"},
      120);
  EXPECT_EQ(out, "answered 320 of 320\n");
  EXPECT_TRUE(Command("AT", kOk));
}

TEST_F(WebSiteTest, OnlyTheSitesOwnAddressAndNameAreServed) {
  const std::string port = HttpPort();
  const struct {
    std::string host_lines;
    bool served;
  } rows[] = {
      {"Host: " + StationHost() + "\\r\\n", true},
      {"Host: " + StationHost() + ":" + port + "\\r\\n", true},
      {"Host: config.ravio800.lan:" + port + "\\r\\n", true},
      {"Host: Config.Ravio800.LAN\\r\\n", true},
      {"", true},
      {"Host: rebind.example:" + port + "\\r\\n", false},
      // The address the module prints for itself is not the one this client reached.
      {"Host: 192.168.12.101\\r\\n", false},
      {"Host: " + StationHost() + ":80\\r\\n", false},
      {"Host: " + StationHost() + "\\r\\nHost: rebind.example\\r\\n", false},
  };
  for (const auto& row : rows) {
    std::string ending;
    EXPECT_EQ(Raw("GET /index.html HTTP/1.1\\r\\n" + row.host_lines + "\\r\\n", "", &ending),
              row.served ? kRedirect : "")
        << row.host_lines;
    EXPECT_EQ(ending, "eof");
  }

  // A page under a name of its own logs in to nothing and changes nothing,
  // even with the browser's login cookie.
  const record_test::bytes app = StoredApp();
  const std::string rebound = "Host: rebind.example:" + port + "\\r\\n";
  EXPECT_EQ(Raw("GET /s2wlogin?UN:" + kLogin + "/PW:" + kLogin + "^ HTTP/1.1\\r\\n" + rebound + "\\r\\n"), "");
  const std::string cookie = Login() + "\\r\\n";
  const uint32_t starts = module_.starts_seen();
  EXPECT_EQ(Raw("GET /s2wconfig_ap?SD:Hijack/SS:OPEN^ HTTP/1.1\\r\\n" + rebound + cookie + "\\r\\n"), "");
  EXPECT_EQ(Raw("GET /s2w_reset? HTTP/1.1\\r\\n" + rebound + cookie + "\\r\\n"), "");
  // A Host pushed behind the bytes the server reads does not pass as missing.
  EXPECT_EQ(Raw("GET /s2w_reset? HTTP/1.1\\r\\n" + cookie + "X-Pad: " + std::string(2100, 'x') + "\\r\\n" + rebound +
                "\\r\\n"),
            "");
  EXPECT_TRUE(Command("AT", kOk));
  EXPECT_EQ(module_.starts_seen(), starts) << "the module restarted";
  EXPECT_EQ(StoredApp(), app);
  // The same cookie under the site's own name is served.
  const std::string menu = Raw("GET /s2web_main? HTTP/1.1\\r\\nHost: config.ravio800.lan\\r\\n" + cookie + "\\r\\n");
  EXPECT_NE(menu.find("S2W Setting & Scan Network"), std::string::npos) << menu;
}

TEST_F(WebSiteTest, WrongLoginsSlowDownOnlyTheirOwnClient) {
  const auto series = [this](const std::string& from, const std::vector<std::string>& passwords) {
    std::vector<std::string> argv = {
        ProgramPath("python3"), RAVIO_WEB_TEST_DIR "/login_series.py", StationHost(), HttpPort(), from, kLogin};
    argv.insert(argv.end(), passwords.begin(), passwords.end());
    return RunPeer(argv);
  };
  // Three failures are free; the fourth makes the next try wait, and a try
  // inside the wait is refused unchecked, the right password too.
  const std::string guesser = ClientHost(77);
  EXPECT_EQ(series(guesser, {"guess1", "guess2", "guess3", "guess4", kLogin, "guess5", kLogin}),
            "refused refused refused refused refused refused refused\n");
  // Meanwhile another client logs in at once, and the UART answers.
  EXPECT_EQ(series(ClientHost(78), {"wrong", kLogin}), "refused token\n");
  EXPECT_TRUE(Command("AT", kOk));
  // Once its wait is over, the guesser's right login passes.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string answer;
  while (std::chrono::steady_clock::now() < deadline && (answer = series(guesser, {kLogin})) != "token\n") {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(answer, "token\n");
}

}  // namespace
}  // namespace web_test
