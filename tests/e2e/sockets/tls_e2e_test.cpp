// TLS sockets end to end against the openssl command: the module as client
// of s_server and as server for s_client, with key and certificate made by
// openssl req; a loaded root authority refuses a server it did not sign or
// one whose name is not the one asked for (looked up through dnsmasq).
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

constexpr int kPortOffset = 20000;

class TlsSockets : public LinkedModule {
 protected:
  TlsSockets() : LinkedModule({"--port-offset", std::to_string(kPortOffset)}) {}

  // s_server as 192.168.12.2 with the certificate of name, for one client
  // or (once false) for any number.
  std::unique_ptr<Peer> Server(const std::string& name, uint16_t* port, bool once = true) {
    std::string certificate, key;
    EXPECT_TRUE(MakeSelfSigned(module_.dir(), name, &certificate, &key));
    *port = FreePort(PeerHost());
    std::vector<std::string> argv{"openssl",
                                  "s_server",
                                  "-quiet",
                                  "-accept",
                                  PeerHost() + ":" + std::to_string(*port),
                                  "-cert",
                                  CertificatePath(module_.dir(), name),
                                  "-key",
                                  KeyPath(module_.dir(), name)};
    if (once) argv.insert(argv.end(), {"-naccept", "1"});
    auto server = std::make_unique<Peer>(argv);
    EXPECT_TRUE(server->started()) << server->error();
    EXPECT_TRUE(WaitTcpListening(PeerHost(), *port));
    return server;
  }

  // Writes pem into the module's certificate area ("R" root, "C" own
  // certificate, "K" key).
  ::testing::AssertionResult StoreArea(const std::string& area, const std::string& pem) {
    auto sent = Command("AT+MCERT=W," + area + "," + std::to_string(pem.size()), "");
    if (!sent) return sent;
    if (auto body = module_.send(pem); !body) return body;
    return module_.expect(kOk);
  }

  ::testing::AssertionResult LoadRoot(const std::string& pem) { return StoreArea("R", pem); }

  // A self-signed certificate for "module.lan" and its key, stored in the
  // module for its TLS servers.
  void LoadModuleCredentials() {
    std::string certificate, key;
    ASSERT_TRUE(MakeSelfSigned(module_.dir(), "module.lan", &certificate, &key));
    ASSERT_TRUE(StoreArea("C", certificate));
    ASSERT_TRUE(StoreArea("K", key));
  }

  // dnsmasq answering name with 192.168.12.2 at the module's DNS server.
  std::unique_ptr<Peer> NameServer(const std::string& name) {
    auto dns = std::make_unique<Peer>(std::vector<std::string>{
        "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
        "--listen-address=" + PeerHost(), "--port=" + std::to_string(53 + kPortOffset), "--user=root",
        "--pid-file=", "--log-facility=-", "--address=/" + name + "/192.168.12.2"});
    EXPECT_TRUE(dns->started()) << dns->error();
    EXPECT_TRUE(WaitUdpBound(PeerHost(), 53 + kPortOffset));
    return dns;
  }
};

TEST_F(TlsSockets, ClientExchangesDataWithOpensslServer) {
  uint16_t port = 0;
  auto server = Server("peer.lan", &port);
  const std::string p = std::to_string(port);
  ASSERT_TRUE(Open("O,TCS,192.168.12.2," + p + ",,0", "\r\n[CONNECT 0]\r\n"));
  EXPECT_TRUE(Command("AT+SMGMT=?", "Number of Sockets : 1 (SCID/Mode/Remote/Local/DataMode)\r\n"));
  std::string listing;
  ASSERT_TRUE(module_.read_until(kOk, 5s, &listing));
  EXPECT_EQ(listing.rfind("0/TCS/192.168.12.2:" + p + "/", 0), 0u) << escape_bytes(listing);
  // A TLS socket is always the only one.
  EXPECT_TRUE(Command("AT+SCON=O,UCN,192.168.12.2,7000,,0", kInvalid));

  ASSERT_TRUE(Command("AT+SSEND=0,,,5", "[0,,,5]\r\n"));
  ASSERT_TRUE(module_.send("hello"));
  EXPECT_TRUE(module_.expect(kOk));
  EXPECT_TRUE(server->wait_output_contains("hello"));
  ASSERT_TRUE(server->write("world\n"));
  EXPECT_TRUE(module_.expect("{0,192.168.12.2," + p + ",6}world\n\r\n", 10s));
}

TEST_F(TlsSockets, RootAuthorityRefusesAServerItDidNotSign) {
  std::string other, other_key;
  ASSERT_TRUE(MakeSelfSigned(module_.dir(), "other.lan", &other, &other_key));
  ASSERT_TRUE(LoadRoot(other));
  uint16_t port = 0;
  auto server = Server("peer.lan", &port);
  EXPECT_TRUE(Open("O,TCS,192.168.12.2," + std::to_string(port) + ",,0", "\r\n[DISCONNECT 0]\r\n"));
  EXPECT_TRUE(module_.expect_nothing_more());
}

TEST_F(TlsSockets, RootAuthorityChecksTheNameThatWasLookedUp) {
  uint16_t port = 0;
  auto server = Server("peer.lan", &port, false);
  ASSERT_TRUE(LoadRoot(ReadFile(CertificatePath(module_.dir(), "peer.lan"))));
  const std::string open = "O,TCS,0.0.0.0," + std::to_string(port) + ",,0";
  {
    // The right address under another name.
    auto dns = NameServer("wrong.lan");
    ASSERT_TRUE(Command("AT+SDNAME=wrong.lan", kOk));
    EXPECT_TRUE(Open(open, "\r\n[DISCONNECT 0]\r\n"));
  }
  auto dns = NameServer("peer.lan");
  ASSERT_TRUE(Command("AT+SDNAME=peer.lan", kOk));
  EXPECT_TRUE(Open(open, "\r\n[CONNECT 0]\r\n"));
}

TEST_F(TlsSockets, ServerTakesOpensslClientsAndDropsAFailedHandshake) {
  ASSERT_NO_FATAL_FAILURE(LoadModuleCredentials());
  ASSERT_TRUE(Command("AT+MEVTMSG=1", kOk));
  const uint16_t port = FreePort(network_.host(101));
  const std::string target = network_.host(101) + ":" + std::to_string(port);
  ASSERT_TRUE(Open("O,TSS,,," + std::to_string(port) + ",0", "\r\n[LISTEN 0]\r\n"));

  {
    // Not TLS at all: dropped, and the server waits on.
    Peer plain({"socat", "-", "TCP:" + target + ",bind=" + network_.host(3)});
    ASSERT_TRUE(plain.started()) << plain.error();
    ASSERT_TRUE(plain.write("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(plain.wait_exit(20s));
  }
  EXPECT_TRUE(module_.expect_nothing_more());

  Peer client({"openssl", "s_client", "-quiet", "-connect", target, "-CAfile",
               CertificatePath(module_.dir(), "module.lan"), "-verify_return_error"});
  ASSERT_TRUE(client.started()) << client.error();
  ASSERT_TRUE(module_.expect("\r\n[CONNECT 0]\r\n", 15s));
  ASSERT_TRUE(client.write("secret\n"));
  std::string framed;
  EXPECT_TRUE(module_.read_until("secret\n\r\n", 10s, &framed));
  ASSERT_TRUE(Command("AT+SSEND=0,,,4", "[0,,,4]\r\n"));
  ASSERT_TRUE(module_.send("back"));
  EXPECT_TRUE(module_.expect(kOk));
  EXPECT_TRUE(client.wait_output_contains("back"));
}

// A client that sends its hello and then never answers the server's holds
// the server in its handshake. A close by command ends that at once: the
// DISCONNECT follows the close, the client is let go and the port opens again.
TEST_F(TlsSockets, ACloseByCommandDoesNotWaitForAStalledHandshake) {
  ASSERT_NO_FATAL_FAILURE(LoadModuleCredentials());
  const uint16_t port = FreePort(network_.host(101));
  ASSERT_TRUE(Open("O,TSS,,," + std::to_string(port) + ",0", "\r\n[LISTEN 0]\r\n"));
  const std::string stalling = R"(
import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
session = context.wrap_bio(incoming, outgoing)
try:
    session.do_handshake()
except ssl.SSLWantReadError:
    pass
connection = socket.create_connection((sys.argv[1], int(sys.argv[2])), source_address=(sys.argv[3], 0))
connection.sendall(outgoing.read())
connection.recv(65536)
print("answered", flush=True)
try:
    while connection.recv(65536):
        pass
except ConnectionResetError:
    pass
print("closed", flush=True)
)";
  Peer client({"python3", "-c", stalling, network_.host(101), std::to_string(port), network_.host(3)});
  ASSERT_TRUE(client.started()) << client.error();
  ASSERT_TRUE(client.wait_output_contains("answered"));
  // The handshake would run 10 s; the close must not take that long.
  ASSERT_TRUE(module_.send("AT+SMGMT=0\r"));
  std::string seen;
  EXPECT_TRUE(module_.read_until("\r\n[DISCONNECT 0]\r\n", 3s, &seen));
  if (seen.find(kOk) == std::string::npos) {
    EXPECT_TRUE(module_.read_until(kOk));
  }
  EXPECT_TRUE(client.wait_output_contains("closed", 3s));
  // The port is free again, on whichever SCID the open takes: the closed
  // socket's thread may still be ending.
  const std::string open = "AT+SCON=O,TSS,,," + std::to_string(port) + ",0";
  ASSERT_TRUE(module_.send(open + "\r"));
  std::string reopened;
  // A refusal ("[ERROR: INVALID INPUT]", the port still taken) never reads as the OK.
  EXPECT_TRUE(module_.read_until(kOk, 5s, &reopened)) << escape_bytes(reopened);
  if (reopened.find("[LISTEN ") == std::string::npos) {
    EXPECT_TRUE(module_.read_until("[LISTEN "));
  }
}

}  // namespace
