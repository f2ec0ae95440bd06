// The web server and the DNS redirector from outside: every static file and
// header byte for byte, the redirect, requests the server refuses, the login
// rule, the redirector's answers and silences, and the commands that start,
// stop and shape the site.
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/e2e/web/server/web_site_fixture.h"
#include "tests/harness/peer.h"

namespace web_test {
namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST_F(WebSiteTest, EveryStaticFileArrivesAsItStandsWithItsType) {
  std::ifstream list(RAVIO_WEB_RESOURCE_LIST);
  std::string line;
  int files = 0;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string path, mime, file;
    fields >> path >> mime >> file;
    std::string content = FileBytes(std::string(RAVIO_WEB_RESOURCE_DIR) + "/" + file);
    const std::string placeholder = "@RAVIO_WEB_WPS_PIN@";
    for (size_t at; (at = content.find(placeholder)) != std::string::npos;) {
      content.replace(at, placeholder.size(), RAVIO_WEB_WPS_PIN_TEXT);
    }
    const std::string reply = Get(path);
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\nContent-Type: " + mime + "\r\n\r\n" + content) << path;
    ++files;
  }
  EXPECT_EQ(files, 39);
}

TEST_F(WebSiteTest, UnknownPathsRedirectAndRequestsAreReadOncePerConnection) {
  EXPECT_EQ(Get("/index.html"), kRedirect);
  EXPECT_EQ(Get("/S2WLOGIN"), kRedirect);
  EXPECT_EQ(std::string(kRedirect).size(), 29u);
  std::string ending;
  EXPECT_EQ(Raw("GET ?x HTTP/1.0\\r\\n\\r\\n", "", &ending), kRedirect);
  // The second request on the connection is never read; the close is orderly.
  EXPECT_EQ(Raw("GET /index.html HTTP/1.1\\r\\nHost: " + StationHost() + "\\r\\n\\r\\n", "GET / HTTP/1.1\\r\\n\\r\\n",
                &ending),
            kRedirect);
  EXPECT_EQ(ending, "eof");
  EXPECT_EQ(Raw("HEAD / HTTP/1.0\\r\\n\\r\\n", "", &ending), "");
  EXPECT_EQ(ending, "eof");
  EXPECT_EQ(Raw("GET", "", &ending), "");
  EXPECT_EQ(ending, "eof");
  // POST reaches the rows as GET does; its body is not read.
  EXPECT_EQ(Raw("POST /index.html HTTP/1.0\\r\\nContent-Length: 3\\r\\n\\r\\nabc", "", &ending), kRedirect);
  // The site still serves after each of these.
  EXPECT_EQ(Get("/index.html"), kRedirect);
}

// Random requests without a login (the generators behind the login refuse
// them) must leave the site answering; under the sanitizer build the
// module stops at the first bad read or write.
TEST_F(WebSiteTest, RandomRequestsLeaveTheSiteServing) {
  EXPECT_EQ(RunPeer({ProgramPath("python3"), RAVIO_WEB_TEST_DIR "/fuzz_http.py", StationHost(), HttpPort(), "400",
                     "20261218", "--from", ClientHost(66)},
                    120),
            "done\n");
  EXPECT_EQ(Get("/index.html"), kRedirect);
  EXPECT_NE(Generator("/get_custom_info").find("logo_path"), std::string::npos);
  // The same behind a login: random forms to the settings pages.
  const std::string cookie = Login();
  EXPECT_EQ(RunPeer({ProgramPath("python3"), RAVIO_WEB_TEST_DIR "/fuzz_http.py", StationHost(), HttpPort(), "400",
                     "20261219", cookie},
                    120),
            "done\n");
  EXPECT_EQ(Get("/index.html"), kRedirect);
  EXPECT_TRUE(Command("AT", kOk));
}

TEST_F(WebSiteTest, DecodedPathsReachTheirRows) {
  // Each reaches its generator (the generator header), which refuses without a login.
  EXPECT_EQ(Generator("/%73%32w_reset"), kLoginFail);
  EXPECT_EQ(Generator("/s2web_main?"), kLoginFail);
  EXPECT_EQ(Generator("/s2web_main"), kLoginFail);
  EXPECT_EQ(Generator("/s2wlogin%3FUN:x/PW:y^"), kLoginFail);
  const std::string custom = Generator("/get%5Fcustom%5finfo");
  EXPECT_NE(custom.find("var logo_path   = '../images/ostrel_logo.png'"), std::string::npos) << custom;
  EXPECT_NE(custom.find("var dev_name    = 'Ravio800'"), std::string::npos) << custom;
}

TEST_F(WebSiteTest, LoginNeedsTheWholePairAndIssuesAFreshToken) {
  const std::string login = RAVIO_WEB_LOGIN_TEXT;
  // A form without its closing "^" would let the request's rest run into
  // the password: refused whole.
  const std::string refused[] = {
      "/s2wlogin?UN:" + login + "/PW:" + login,
      "/s2wlogin?UN:" + login + "/PW:" + login.substr(0, 1) + "^",
      "/s2wlogin?UN:" + login + "^",
      "/s2wlogin?PW:" + login + "^",
      "/s2wlogin?UN:" + login + "x/PW:" + login + "^",
      "/s2wlogin?UN:" + login.substr(0, 1) + "%2F" + login.substr(1) + "/PW:" + login + "^",
      "/s2wlogin?UN:/PW:^",
      "/s2wlogin?",
  };
  // Each from an address of its own: wrong logins slow down their client.
  int client = 20;
  for (const std::string& path : refused) EXPECT_EQ(Generator(path, "", ClientHost(client++)), kLoginFail) << path;
  const std::string first = Login();
  const std::string second = Login();
  EXPECT_NE(first, second);
  const std::string body = Generator("/s2wlogin?UN:" + login + "/PW:" + login + "^");
  EXPECT_NE(body.find("SameSite=Strict"), std::string::npos) << body;
  EXPECT_NE(body.find("sessionStorage.setItem('login_token', '"), std::string::npos) << body;
  EXPECT_NE(body.find("location.href = '../s2web/s2w_main.html'"), std::string::npos) << body;
  EXPECT_EQ(body.find(login, body.find("location")), std::string::npos) << "the password is never echoed";
}

TEST_F(WebSiteTest, ProtectedPagesAnswerOnlyTheCurrentToken) {
  const std::string stale = Login();
  const std::string current = Login();
  const std::string current_value = current.substr(current.find('=') + 1);
  const std::string cookies[] = {
      "",
      "Cookie: ravio_token=",
      "Cookie: ravio_token=" + current_value.substr(0, 31),
      "Cookie: ravio_token=" + current_value + "0",
      "Cookie: other=" + current_value,
      stale,
  };
  const std::string protected_pages[] = {
      "/s2web_main?",
      "/config/device_settings.html",
      "/connect?as0=Hijack+^&at0=0+^&ap0=",
      "/scan_results.html",
      "/config_save?v00=x&",
      "/ota_go?",
      "/get_info_ota?",
      "/wps_go",
      "/s2wconfig?PT:UCN/DI:1.2.3.4/DP:9/SP:9/CM:conn_setting/MD:AP^",
      "/s2wconfig_ap?SD:Hijack/SS:OPEN^",
      "/s2w_reset?",
      "/s2web/gpio_control_set.html",
      "/s2web/gpio_control_get.html",
      "/gpio_config_save?GPIO_1,OUTPUT,HIGH&^",
      "/s2wconfig_station?DH:STATIC/WI:1.2.3.4^",
      "/s2w_serial_setting?BR:9600/PR:N/WL:8/SB:1/FC:N^",
      "/s2w_user_info_setting?CI:a/CP:b/NI:c/NP:d^",
      "/scan_results_bx.html",
  };
  const record_test::bytes app = StoredApp();
  const record_test::bytes wifi = StoredWifi();
  for (const std::string& cookie : cookies) {
    for (const std::string& page : protected_pages) {
      EXPECT_EQ(Generator(page, cookie), kLoginFail) << page << " with '" << cookie << "'";
    }
  }
  EXPECT_EQ(StoredApp(), app);
  EXPECT_EQ(StoredWifi(), wifi);
  EXPECT_TRUE(Command("AT", kOk)) << "no restart followed";
  // The current token opens them.
  EXPECT_NE(Generator("/s2web_main?", current).find("S2W Setting & Scan Network"), std::string::npos);
}

TEST_F(WebSiteTest, MainMenuFollowsTheMask) {
  const std::string cookie = Login();
  const std::string scan_entry =
      "<img src=\"../images/scan_icon.png\" style=\"vertical-align:middle\" alt=\"Scan icon\" "
      "onclick=\"conn_setting()\"/><p onclick=\"conn_setting()\">S2W Setting & Scan Network</p>";
  const std::string full = Generator("/s2web_main?", cookie);
  EXPECT_EQ(full.substr(0, scan_entry.size()), scan_entry);
  EXPECT_NE(full.find("<img src=\"../images/user_information_icon.png\" width=\"200\" height=\"120\" "
                      "style=\"vertical-align:middle\" alt=\"User Information Setting icon\"  "
                      "onclick=\"document.location.href='../s2web/change_user_info.html'\"/>"),
            std::string::npos)
      << full;
  ASSERT_TRUE(Command("AT+FWEBM=1000000", kOk));
  EXPECT_EQ(Generator("/s2web_main?", cookie), scan_entry);
  ASSERT_TRUE(Command("AT+FWEBM=0000000", kOk));
  EXPECT_EQ(Generator("/s2web_main?", cookie), "");
  ASSERT_TRUE(Command("AT+FWEBM=?", "0000000\r\n[OK]\r\n"));
  EXPECT_TRUE(Command("AT+FWEBM=123456", kInvalid));
  EXPECT_TRUE(Command("AT+FWEBM=123456a", kInvalid));
}

TEST_F(WebSiteTest, OutsideTextIsShownAsText) {
  ASSERT_TRUE(Command("AT+FS2WEB=<img src=x onerror=alert(1)>&\"", kOk));
  EXPECT_EQ(Generator("/content.html"), "<p>&lt;img src=x onerror=alert(1)&gt;&amp;&quot;<br /></p>\r\n");
  EXPECT_TRUE(Command("AT+FS2WEB=", kInvalid));
  const std::string cookie = Login();
  const std::string list = Generator("/scan_results.html", cookie);
  EXPECT_NE(list.find("var SSID = \"WebNet\""), std::string::npos) << list;
  EXPECT_EQ(list.find("<svg"), std::string::npos) << list;
  EXPECT_NE(list.find("var SSID = \"\\x3C/script>\\x3Csvg onload=alert(1)>\\x22\\x27\""), std::string::npos) << list;
  EXPECT_NE(list.find("var SEC = 4194310;\n var SECstr = \"WPA2_MIXED\""), std::string::npos) << list;
  EXPECT_NE(list.find("var BSSID  = \"02A100000001\""), std::string::npos) << list;
  EXPECT_EQ(list.substr(list.size() - 5), "form>");
}

TEST_F(WebSiteTest, ScanFiltersOfTheOptions) {
  const std::string cookie = Login();
  EXPECT_TRUE(Command("AT+FWEBSOPT=?,1", "1,0,0\r\n[OK]\r\n"));
  EXPECT_TRUE(Command("AT+FWEBSOPT=?", kInvalid));
  EXPECT_TRUE(Command("AT+FWEBSOPT=1,2,0,0", kInvalid));
  EXPECT_TRUE(Command("AT+FWEBSOPT=2,9,9,9", kOk));
  // Signal class 2 keeps -54 dBm and better: -50 stays, -55 goes.
  ASSERT_TRUE(Command("AT+FWEBSOPT=1,1,0,2", kOk));
  const std::string list = Generator("/scan_results.html", cookie);
  EXPECT_NE(list.find("WebNet"), std::string::npos);
  EXPECT_EQ(list.find("alert"), std::string::npos);
  EXPECT_TRUE(Command("AT+FWEBSOPT=?,1", "1,0,2\r\n[OK]\r\n"));
}

TEST_F(WebSiteTest, RedirectorAnswersItsNameOnly) {
  const std::string station = StationHost();
  const auto dig = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {ProgramPath("dig"), "-p", DnsPort(), "@" + station, "+tries=1", "+time=3"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunPeer(argv);
  };
  const std::string answer = dig({"config.ravio800.lan"});
  EXPECT_NE(answer.find("flags: qr aa ad; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0"), std::string::npos)
      << answer;
  EXPECT_NE(answer.find("config.ravio800.lan.\t0\tIN\tA\t192.168.12.101"), std::string::npos) << answer;
  EXPECT_NE(answer.find("MSG SIZE  rcvd: 53"), std::string::npos) << answer;
  const std::string aaaa = dig({"config.ravio800.lan", "AAAA"});
  EXPECT_NE(aaaa.find("IN\tA\t192.168.12.101"), std::string::npos) << aaaa;
  const std::string chaos = dig({"-c", "CH", "config.ravio800.lan"});
  EXPECT_NE(chaos.find("IN\tA\t192.168.12.101"), std::string::npos) << chaos;

  // Raw packets from one socket: the bad ones first, then a good query; the
  // first reply must be the good one's, so none of the others was answered.
  const std::string name = "06636f6e66696708726176696f383030036c616e00";
  const std::string good = "beef01000001000000000000" + name + "00010001";
  const std::string upper =
      "000101000001000000000000" + std::string("06434f4e464947087261") + name.substr(20) + "00010001";
  const std::string foreign = "000201000001000000000000076578616d706c6503636f6d0000010001";
  const std::string answer_packet = "000381000001000000000000" + name + "00010001";
  const std::string truncated = "000401000001000000000000" + name.substr(0, 20);
  const std::string no_question = "000501000000000000000000" + name + "00010001";
  const std::string header_only = "0006010000010000";
  const std::string with_opt = "beef01000001000000000001" + name + "00010001" + "0000291000000000000000";
  const std::string out = RunPeer({ProgramPath("python3"), RAVIO_WEB_TEST_DIR "/dns_probe.py", StationHost(), DnsPort(),
                                   upper, foreign, answer_packet, truncated, no_question, header_only, with_opt});
  const std::string expected = "beef84200001000100000000" + name + "00010001" + "c00c00010001000000000004c0a80c65\n";
  EXPECT_EQ(out, expected);

  ASSERT_TRUE(Command("AT+FWEBS=0", kOk));
  EXPECT_EQ(RunPeer({ProgramPath("python3"), RAVIO_WEB_TEST_DIR "/dns_probe.py", StationHost(), DnsPort(), good}),
            "refused\n");
  EXPECT_EQ(Get("/"), "");
  EXPECT_TRUE(Command("AT+FWEBS=?", "0,M\r\n[OK]\r\n"));
}

TEST_F(WebSiteTest, StartAndStopAreGuarded) {
  EXPECT_TRUE(Command("AT+FWEBS=?", "1,M\r\n[OK]\r\n"));
  std::string listing;
  ASSERT_TRUE(module_.send("AT+MPROF=VG\r"));
  ASSERT_TRUE(module_.read_until(kOk, 5s, &listing));
  EXPECT_NE(listing.find("+FWEBS=1,M\r\n"), std::string::npos) << listing;
  EXPECT_TRUE(Command("AT+FWEBS=1", kOk));
  EXPECT_TRUE(Command("AT+FWEBS=2", kInvalid));
  EXPECT_TRUE(Command("AT+FWEBS=1,X", kInvalid));
  EXPECT_TRUE(Command("AT+FWEBS=", kInvalid));
  ASSERT_TRUE(Command("AT+FWEBS=0", kOk));
  EXPECT_TRUE(Command("AT+FWEBS=0", kOk));
  EXPECT_TRUE(Command("AT+FWEBS=0", kOk));
  EXPECT_EQ(Get("/"), "");
  ASSERT_TRUE(Command("AT+FWEBS=1,m", kOk));
  ASSERT_TRUE(WaitTcpListening(StationHost(), static_cast<uint16_t>(80 + kPortOffset), 10s));
  EXPECT_EQ(Get("/index.html"), kRedirect);
  // A stop while a client holds its connection open without sending ends at once.
  Peer idle({ProgramPath("python3"), "-c",
             "import socket,sys,time; s=socket.create_connection(('" + StationHost() + "'," + HttpPort() +
                 ")); print('connected', flush=True); time.sleep(30)"});
  ASSERT_TRUE(idle.wait_output_contains("connected"));
  ASSERT_TRUE(Command("AT+FWEBS=0", kOk, 8s));
  EXPECT_TRUE(Command("AT+FWEBS=?", "0,M\r\n[OK]\r\n"));
}

// A site whose port is taken does not start: its state and its DNS thread
// go, the running flag clears, and a later start works once the port is free.
TEST_F(WebSiteTest, AFailedStartLeavesNothingRunning) {
  ASSERT_TRUE(Command("AT+FWEBS=0", kOk));
  auto squatter = std::make_unique<Peer>(std::vector<std::string>{
      ProgramPath("python3"), "-c",
      "import socket,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('" +
          StationHost() + "'," + HttpPort() + ")); s.listen(1); print('bound', flush=True); time.sleep(60)"});
  ASSERT_TRUE(squatter->wait_output_contains("bound"));
  ASSERT_TRUE(Command("AT+FWEBS=1", kOk));
  // The runner thread ends by itself and clears the running flag.
  EXPECT_TRUE(WaitWebServerState("0,M"));
  const std::string query =
      "beef01000001000000000000"
      "06636f6e66696708726176696f383030036c616e00"
      "00010001";
  EXPECT_EQ(RunPeer({ProgramPath("python3"), RAVIO_WEB_TEST_DIR "/dns_probe.py", StationHost(), DnsPort(), query}),
            "refused\n");
  squatter.reset();
  ASSERT_TRUE(Command("AT+FWEBS=1", kOk));
  ASSERT_TRUE(WaitTcpListening(StationHost(), static_cast<uint16_t>(80 + kPortOffset), 10s));
  EXPECT_EQ(Get("/index.html"), kRedirect);
}

// The Wi-Fi section's configured flag set (a soft AP keeps it over a start)
// keeps the site from starting: the runner ends at once and the ports stay closed.
TEST_F(WebSiteTest, ConfiguredFlagKeepsTheSiteDown) {
  module_.stop();
  ASSERT_TRUE(
      mgmt_test::PatchApp(module_.store_path(), [](record_test::bytes& app) { app[record_test::app::wifi_mode] = 1; }));
  ASSERT_TRUE(mgmt_test::PatchWifi(module_.store_path(), [](record_test::bytes& wifi) { wifi[0] = 1; }));
  ASSERT_TRUE(module_.start());
  ASSERT_TRUE(module_.read_until(kBootBanner));
  ASSERT_TRUE(module_.send("AT+WJOIN\r"));
  ASSERT_TRUE(module_.read_until("[Link-Up Event]", 10s));
  ASSERT_TRUE(module_.read_until(kOk, 10s));
  ASSERT_TRUE(Command("AT+FWEBS=1", kOk));
  // The runner thread ends by itself and clears the running flag.
  EXPECT_TRUE(WaitWebServerState("0,M"));
  const std::string softap_host = softap_prefix_ + ".1";
  const std::string refused = RunPeer({ProgramPath("curl"), "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                       "10", "http://" + softap_host + ":" + HttpPort() + "/"});
  EXPECT_EQ(refused, "000");
}

TEST_F(WebSiteTest, ASilentConnectionIsClosedAfterItsTimeOut) {
  Peer silent({ProgramPath("python3"), "-c",
               "import socket; s=socket.create_connection(('" + StationHost() + "'," + HttpPort() +
                   ")); print('connected', flush=True); s.settimeout(60); print('closed' if s.recv(1) == b'' "
                   "else 'data', flush=True)"});
  ASSERT_TRUE(silent.wait_output_contains("connected"));
  EXPECT_TRUE(silent.wait_output_contains("closed", 30s)) << silent.output();
}

TEST_F(WebSiteTest, AnIdleClientDoesNotHoldTheSite) {
  // A client that connects and says nothing until told to.
  Peer idle({ProgramPath("python3"), "-c",
             "import socket,sys; s=socket.create_connection(('" + StationHost() + "'," + HttpPort() +
                 ")); print('connected', flush=True); sys.stdin.readline(); "
                 "s.sendall(b'GET /idle HTTP/1.0\\r\\n\\r\\n'); r=b''\n"
                 "while True:\n c=s.recv(4096)\n if not c: break\n r+=c\n"
                 "print(r.hex(), flush=True)"});
  ASSERT_TRUE(idle.wait_output_contains("connected"));
  // Later connections are served while it waits...
  EXPECT_EQ(Get("/index.html"), kRedirect);
  EXPECT_EQ(Get("/other.html"), kRedirect);
  // ...and it is still served once it speaks within its time.
  ASSERT_TRUE(idle.write("go\n"));
  std::string hex;
  for (char c : std::string(kRedirect)) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  EXPECT_TRUE(idle.wait_output_contains(hex, 10s)) << idle.output();
}

// Type A starts the site after every link-up; the link-down stops it.
TEST_F(WebSiteTest, TypeAStartsAfterLinkUp) {
  ASSERT_TRUE(Command("AT+FWEBS=0,A", kOk));
  ASSERT_TRUE(Command("AT+FWEBS=?", "0,A\r\n[OK]\r\n"));
  ASSERT_TRUE(module_.send("AT+WLEAVE\r"));
  ASSERT_TRUE(module_.read_until(kOk, 10s));
  EXPECT_EQ(Get("/"), "");
  ASSERT_TRUE(module_.send("AT+WJOIN\r"));
  ASSERT_TRUE(module_.read_until("[Link-Up Event]", 10s));
  ASSERT_TRUE(module_.read_until(kOk, 10s));
  ASSERT_TRUE(WaitTcpListening(StationHost(), static_cast<uint16_t>(80 + kPortOffset), 10s));
  EXPECT_EQ(Get("/index.html"), kRedirect);
  EXPECT_TRUE(Command("AT+FWEBS=?", "1,A\r\n[OK]\r\n"));
}

}  // namespace
}  // namespace web_test
