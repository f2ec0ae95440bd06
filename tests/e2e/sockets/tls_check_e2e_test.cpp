// A TLS client with no root authority loaded still connects, and says at
// message level 3 that the server's certificate went unchecked.
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

class TlsWithoutRoot : public LinkedModule {};

TEST_F(TlsWithoutRoot, ClientConnectsAndSaysTheServerWasNotVerified) {
  std::string certificate, key;
  ASSERT_TRUE(MakeSelfSigned(module_.dir(), "peer.lan", &certificate, &key));
  const uint16_t port = FreePort(PeerHost());
  Peer server({"openssl", "s_server", "-quiet", "-naccept", "1", "-accept", PeerHost() + ":" + std::to_string(port),
               "-cert", CertificatePath(module_.dir(), "peer.lan"), "-key", KeyPath(module_.dir(), "peer.lan")});
  ASSERT_TRUE(server.started()) << server.error();
  ASSERT_TRUE(WaitTcpListening(PeerHost(), port));
  ASSERT_TRUE(Command("AT+MMSG=3", kOk));
  // Without a key and certificate of its own the module still opens; the
  // diagnostics come between the command and its answer.
  ASSERT_TRUE(module_.send("AT+SCON=O,TCS,192.168.12.2," + std::to_string(port) + ",,0\r"));
  std::string before;
  ASSERT_TRUE(module_.read_until("\r\n[CONNECT 0]\r\n", 15s, &before));
  EXPECT_NE(before.find("server certificate not verified (no root authority loaded)"), std::string::npos)
      << escape_bytes(before);
}

}  // namespace
