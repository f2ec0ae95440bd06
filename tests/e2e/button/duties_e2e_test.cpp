// The button thread's periodic duties on a joined module whose tick count
// wraps a few seconds after launch, so the periods are seen across the wrap:
// the CONNECT message repeated for the DRENOA variant until the host's data
// begins with the check data, and the restart of a module whose stored
// socket did not open while the link was up.
#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

// The tick count starts 8 s before it wraps.
constexpr char kTickNearWrap[] = "RAVIO_TICK_OFFSET_MS=4294959296";
constexpr char kConnect[] = "\r\n[CONNECT 0]\r\n";

class Duties : public LinkedModule {
 protected:
  // Every module of this suite counts its ticks from near the wrap.
  static void SetUpTestSuite() { putenv(const_cast<char*>(kTickNearWrap)); }
  static void TearDownTestSuite() { unsetenv("RAVIO_TICK_OFFSET_MS"); }
  bool JoinsInSetUp() const override { return false; }
};

TEST_F(Duties, ConnectRepeatsUntilTheHostSendsTheCheckData) {
  ASSERT_TRUE(Command("AT+DRENOA=1,A1001", kOk));
  ASSERT_TRUE(Command("AT+DRENOA=?", std::string("1,A1001\r\n") + kOk));
  ASSERT_NO_FATAL_FAILURE(Join());

  const uint16_t port = FreePort(PeerHost());
  Peer peer({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=" + PeerHost() + ",reuseaddr", "STDIO"});
  ASSERT_TRUE(peer.started()) << peer.error();
  ASSERT_TRUE(WaitTcpListening(PeerHost(), port));
  ASSERT_TRUE(Open("O,TCN,192.168.12.2," + std::to_string(port) + ",,1", kConnect));

  // About every second (11 polls), with socket id 0.
  ASSERT_TRUE(module_.expect(kConnect, 10s));
  const auto first_repeat = std::chrono::steady_clock::now();
  ASSERT_TRUE(module_.expect(kConnect, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - first_repeat, 1000ms);

  // Data that does not begin with the check data leaves it repeating.
  ASSERT_TRUE(module_.send("B1001"));
  ASSERT_TRUE(peer.wait_output(5));
  ASSERT_TRUE(module_.expect(kConnect, 10s));

  ASSERT_TRUE(module_.send("A1001 hello"));
  ASSERT_TRUE(peer.wait_output(16));
  EXPECT_EQ(peer.output(), "B1001A1001 hello");
  // A repeat already on its way may still come; after it, three periods of
  // silence.
  std::string tail;
  module_.read_until(kConnect, 1200ms, &tail);
  EXPECT_TRUE(module_.expect_nothing_more(3s));
}

TEST_F(Duties, StoredSocketThatNeverOpensRestartsTheModule) {
  ASSERT_TRUE(Command("AT+FSOCK=8,5", kOk));
  // Nobody listens at this port: the stored client is refused.
  const uint16_t closed_port = FreePort(PeerHost());
  ASSERT_TRUE(Command("AT+SCON=S,TCN,192.168.12.2," + std::to_string(closed_port) + ",,0", kOk));
  const uint32_t next_start = module_.starts_seen() + 1;
  ASSERT_NO_FATAL_FAILURE(Join());
  const auto linked_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(module_.wait_for_start(next_start, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - linked_at, 4500ms);
  EXPECT_EQ(module_.start_cause(next_start), "software reset");
}

}  // namespace
