// The function commands on a module with a network of the test's own:
// "+FPING=" against the LAN's ping rules, "+FDNS=" against dnsmasq serving
// the lease's DNS server address, "+FGPIO=" and "+FGETADC" against pin
// levels and ADC values set through the control socket, and the argument
// tables of "+FSOCK=", "+SMODE=" and "+DRENOA=".
#include <memory>
#include <string>
#include <vector>

#include "tests/firmware/config/record_bytes.h"
#include "tests/harness/e2e_support.h"
#include "tests/harness/store_file.h"

namespace {
using namespace record_test;

struct line_case {
  const char* line;
  std::string answer;
};

// The lease's DNS server 192.168.12.2 is played by dnsmasq at its loopback
// twin, on a free port that the module reaches as 53 plus its port offset.
uint16_t DnsPort() {
  static const uint16_t port = FreePort(TestNetwork().host(2));
  return port;
}

class FunctionCommands : public LinkedModule {
 protected:
  FunctionCommands() : LinkedModule({"--port-offset", std::to_string(DnsPort() - 53)}) {}
  bool JoinsInSetUp() const override { return false; }
  void SetUp() override {
    ASSERT_GT(DnsPort(), 1024);
    LinkedModule::SetUp();
  }

  void ExpectAnswers(const std::vector<line_case>& cases) {
    for (const line_case& c : cases) EXPECT_TRUE(Command(c.line, c.answer, 10s)) << c.line;
  }

  void StartDnsServer() {
    dnsmasq_ = std::make_unique<Peer>(std::vector<std::string>{
        "/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
        "--bind-interfaces", "--listen-address=" + network_.host(2), "--port=" + std::to_string(DnsPort()),
        "--user=root", "--pid-file=", "--log-queries", "--log-facility=-", "--address=/peer.ravio.test/192.168.12.7",
        "--address=/far.example/10.9.8.7"});
    ASSERT_TRUE(dnsmasq_->started()) << dnsmasq_->error();
    ASSERT_TRUE(WaitUdpBound(network_.host(2), DnsPort()));
  }

  bytes StoredApp() {
    bytes app;
    EXPECT_TRUE(mgmt_test::ReadSections(module_.store_path(), &app));
    return app;
  }

  std::unique_ptr<Peer> dnsmasq_;
};

TEST_F(FunctionCommands, PingArgumentsAndTheLansRules) {
  ExpectAnswers({
      {"AT+FPING=51,192.168.12.1", kInvalid},
      {"AT+FPING=0,192.168.12.1", kOk},
      // A count that is not a number reads as 0; the address must still be one.
      {"AT+FPING=many,192.168.12.1", kOk},
      {"AT+FPING=0,192.168.12", kInvalid},
      {"AT+FPING=1,192.168.12.256", kInvalid},
      {"AT+FPING=1", kInvalid},
      {"AT+FPING=", kInvalid},
      // Without a link the interface is not up.
      {"AT+FPING=1,192.168.12.1", std::string("Ping error\r\n") + kOk},
  });
  ASSERT_NO_FATAL_FAILURE(Join());
  // The LAN's rules: the lease's gateway answers, the rest of the network
  // is silent, and nothing outside it can be reached.
  ExpectAnswers({
      {"AT+FPING=2,192.168.12.6", std::string("Ping timeout\r\nPing timeout\r\n") + kOk},
      {"AT+FPING=1,192.168.12.77", std::string("Ping timeout\r\n") + kOk},
      {"AT+FPING=1,10.1.2.3", std::string("Ping error\r\n") + kOk},
  });

  // Replies carry their round trip in "%3lu".
  ASSERT_TRUE(module_.send("AT+FPING=3,192.168.12.1\r"));
  std::string received;
  ASSERT_TRUE(module_.read_until(kOk, 10s, &received));
  size_t replies = 0;
  for (size_t at = received.find("Ping Reply : "); at != std::string::npos;
       at = received.find("Ping Reply : ", at + 1)) {
    const size_t end = received.find(" ms\r\n", at);
    ASSERT_NE(end, std::string::npos) << escape_bytes(received);
    const std::string field = received.substr(at + 13, end - at - 13);
    EXPECT_EQ(field.size(), 3u) << field;
    EXPECT_EQ(field.find_first_not_of(" 0123456789"), std::string::npos) << field;
    EXPECT_LT(std::stoul(field), 900u) << field;
    ++replies;
  }
  EXPECT_EQ(replies, 3u) << escape_bytes(received);
}

TEST_F(FunctionCommands, LongPingSeriesOutlastsTheSystemMonitor) {
  ASSERT_NO_FATAL_FAILURE(Join());
  const uint32_t starts = module_.starts_seen();
  // 50 pings of 900 ms without an answer keep the application thread for
  // 45 s, well beyond the monitor's 30 s (it checks every 19.9 s, so most
  // runs see a check in that window): the module must not be reset.
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "Ping timeout\r\n";
  EXPECT_TRUE(Command("AT+FPING=50,192.168.12.6", expected + kOk, 90s));
  EXPECT_TRUE(Command("AT", kOk));
  EXPECT_EQ(module_.starts_seen(), starts);
}

TEST_F(FunctionCommands, NameLookupsThroughDnsmasq) {
  ASSERT_NO_FATAL_FAILURE(StartDnsServer());
  // No link, no lookup.
  ExpectAnswers({{"AT+FDNS=peer.ravio.test,2000", kError}});
  ASSERT_NO_FATAL_FAILURE(Join());
  ExpectAnswers({
      {"AT+FDNS=peer.ravio.test,5000", std::string("192.168.12.7\r\n") + kOk},
      {"AT+FDNS=far.example,5000", std::string("10.9.8.7\r\n") + kOk},
      {"AT+FDNS=\"peer.ravio.test\",5000", std::string("192.168.12.7\r\n") + kOk},
      // A dotted address is its own answer.
      {"AT+FDNS=192.168.12.9,5000", std::string("192.168.12.9\r\n") + kOk},
      {"AT+FDNS=nobody.invalid,5000", kError},
      {"AT+FDNS=", kInvalid},
      {"AT+FDNS=peer.ravio.test", kInvalid},
      {"AT+FDNS=peer.ravio.test,soon", kInvalid},
  });
  // The answers came from the server, which logs each query.
  EXPECT_NE(dnsmasq_->stderr_text().find("query[A] far.example"), std::string::npos) << dnsmasq_->stderr_text();
}

TEST_F(FunctionCommands, GpioSlotsOnTheBoardPins) {
  ASSERT_TRUE(Command("AT+MMSG=3", kOk));
  // The factory slots: outputs on user GPIO 1, 5, 6, 7 and 8, driven low.
  ExpectAnswers({
      {"AT+FGPIO=?", std::string("{1,1,3,0},{1,5,3,0},{1,6,3,0},{1,7,3,0},{1,8,3,0}\r\n") + kOk},
      {"AT+FGPIO=0,1", std::string("GPIO initialize is wrong. it must be set <input mode\r\n") + kInvalid},
      {"AT+FGPIO=1,2,1", kInvalid},  // no slot has pin 2
      {"AT+FGPIO=3,1,1", kInvalid},
      {"AT+FGPIO=1,1,2", kInvalid},
      {"AT+FGPIO=1,1", kInvalid},
      {"AT+FGPIO=2,5,6", kInvalid},
      {"AT+FGPIO=2,5", kInvalid},
      {"AT+FGPIO=1", kInvalid},
      {"AT+FGPIO=1,1,1", kOk},
  });
  // User GPIO n is board pin n - 1.
  EXPECT_TRUE(module_.wait_control("pins", "0=out:1"));
  ASSERT_TRUE(Command("AT+FGPIO=1,1,0", kOk));
  EXPECT_TRUE(module_.wait_control("pins", "0=out:0"));

  // A pull-down input reads 0 while nothing drives it, then what the
  // control socket sets.
  ASSERT_TRUE(Command("AT+FGPIO=2,5,1", kOk));
  EXPECT_TRUE(module_.wait_control("pins", "4=in-pull-down:0"));
  ExpectAnswers({{"AT+FGPIO=0,5", std::string("0\r\n") + kOk}});
  ASSERT_TRUE(module_.control_ok("gpio 4 1"));
  ExpectAnswers({
      {"AT+FGPIO=0,5", std::string("1\r\n") + kOk},
      {"AT+FGPIO=1,5,1", std::string("GPIO initialize is wrong. it must be set <output mode>\r\n") + kInvalid},
  });
  // The query reads input slots afresh.
  ASSERT_TRUE(Command("AT+FGPIO=2,6,0", kOk));
  ASSERT_TRUE(module_.control_ok("gpio 4 0"));
  ExpectAnswers({{"AT+FGPIO=?", std::string("{1,1,3,0},{0,5,1,0},{0,6,0,1},{1,7,3,0},{1,8,3,0}\r\n") + kOk}});

  // The slots are part of the record that "+MPROF=S" saves.
  ASSERT_TRUE(Command("AT+MPROF=S", kOk));
  const bytes stored = StoredApp();
  EXPECT_EQ(get_u32(stored, app::gpio_slots + 16 * 1 + 0), 0u);   // slot 1 input
  EXPECT_EQ(get_u32(stored, app::gpio_slots + 16 * 1 + 8), 1u);   // pull-down
  EXPECT_EQ(get_u32(stored, app::gpio_slots + 16 * 2 + 12), 1u);  // slot 2 read high
}

TEST_F(FunctionCommands, AdcInputReadsWhatTheControlSocketSets) {
  for (const uint32_t value : {1234u, 0u, 4095u}) {
    ASSERT_TRUE(module_.control_ok("adc 2 " + std::to_string(value)));
    // The other inputs are not the user's.
    ASSERT_TRUE(module_.control_ok("adc 0 777"));
    EXPECT_TRUE(Command("AT+FGETADC", std::to_string(value) + "\r\n" + kOk)) << value;
  }
}

TEST_F(FunctionCommands, SocketOptionsKeepTheirRanges) {
  ExpectAnswers({
      {"AT+FSOCK=?", std::string("5000,5000,5,100,0,0,0,0\r\n") + kOk},
      {"AT+FSOCK=1,1999", kInvalid},
      {"AT+FSOCK=1,20001", kInvalid},
      {"AT+FSOCK=1,0", kOk},
      {"AT+FSOCK=2,2000", kOk},
      {"AT+FSOCK=2,abc", kInvalid},
      {"AT+FSOCK=2", kInvalid},
      {"AT+FSOCK=3,4000000000", kOk},
      {"AT+FSOCK=4,9", kInvalid},
      {"AT+FSOCK=4,10", kOk},
      {"AT+FSOCK=5,4", kInvalid},
      {"AT+FSOCK=5,3600", kOk},
      {"AT+FSOCK=5,3601", kInvalid},
      {"AT+FSOCK=6,9", kInvalid},
      {"AT+FSOCK=6,1000", kOk},
      {"AT+FSOCK=7,1001", kInvalid},
      {"AT+FSOCK=7,5", kOk},
      {"AT+FSOCK=8,0", kOk},
      {"AT+FSOCK=9,1", kInvalid},
      {"AT+FSOCK=0,1", kInvalid},
      {"AT+FSOCK=", kInvalid},
      // Refusals changed nothing.
      {"AT+FSOCK=?", std::string("0,2000,4000000000,10,3600,1000,5,0\r\n") + kOk},
  });
  ASSERT_TRUE(Command("AT+MPROF=S", kOk));
  const bytes stored = StoredApp();
  EXPECT_EQ(get_u32(stored, app::fsock_options + 4 * 1), 2000u);
  EXPECT_EQ(get_u32(stored, app::fsock_options + 4 * 6), 5u);
}

TEST_F(FunctionCommands, ModeValueAndResendSettings) {
  struct stored_mode {
    const char* line;
    uint16_t stored;
  } modes[] = {{"AT+SMODE=7", 7},
               {"AT+SMODE=70000", 70000 & 0xFFFF},
               {"AT+SMODE=seven", 0},
               {"AT+SMODE=12", 12},
               {"AT+SMODE=", 0}};
  for (const stored_mode& m : modes) {
    ASSERT_TRUE(Command(m.line, kOk)) << m.line;
    ASSERT_TRUE(Command("AT+MPROF=S", kOk));
    EXPECT_EQ(get_u16(StoredApp(), app::smode), m.stored) << m.line;
  }

  ExpectAnswers({
      {"AT+DRENOA=?", std::string("0,\r\n") + kOk},
      {"AT+DRENOA=20,A1001", kOk},
      {"AT+DRENOA=?", std::string("20,A1001\r\n") + kOk},
      // Without check data the earlier text stays.
      {"AT+DRENOA=5", kOk},
      {"AT+DRENOA=?", std::string("5,A1001\r\n") + kOk},
      {"AT+DRENOA=6,0123456789", kInvalid},
      {"AT+DRENOA=6,012345678", kOk},
      {"AT+DRENOA=soon,A1", kInvalid},
      {"AT+DRENOA=", kInvalid},
      {"AT+DRENOA=?", std::string("6,012345678\r\n") + kOk},
      {"AT+DRENOA=0,A1001", kOk},
  });
  ASSERT_TRUE(Command("AT+MPROF=S", kOk));
  const bytes stored = StoredApp();
  EXPECT_EQ(get_u32(stored, app::resend_period), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data() + app::check_data)), "A1001");
}

}  // namespace
