// TLS sessions on loopback sockets against openssl s_server and s_client,
// with certificates made by openssl req: both roles, data both ways, the
// root authority's checks of chain and name, and the handshake's time limit.
#include <thread>

#include "platform/net/hostnet_socket.h"
#include "platform/net/hostnet_tls.h"
#include "tests/platform/net/tcpip_support.h"

namespace {

using SocketPtr = hostnet_socket_ref;

// Frees the parsed value at the end of its scope, so a test that an ASSERT ends early still
// releases it. The free also runs on a value that was not parsed, as with none in
// client_handshake.
struct Credentials {
  hostnet_tls_credentials value;
  ~Credentials() { hostnet_tls_credentials_free(&value); }
};

// TLS data arrives in pieces of no fixed size, so the text is gathered until wanted appears
// somewhere in it. The 5000 limit applies to each receive and not to the whole wait. Any result
// but HOSTNET_OK ends the loop and returns what came so far, which is why callers search the text
// again.
std::string receive_until(hostnet_socket* socket, const std::string& wanted) {
  std::string text;
  char buffer[2048];
  while (text.find(wanted) == std::string::npos) {
    size_t got = 0;
    if (hostnet_socket_receive(socket, buffer, sizeof buffer, 5000, &got) != HOSTNET_OK) break;
    text.append(buffer, got);
  }
  return text;
}

class HostnetTlsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs with missing
  // certificates.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(make_certificates(dir, &error)) << error;
    peer_host = lan.host("192.168.12.2");
  }
  // The root authority belongs to the process and not to a socket. Freeing it here keeps a test
  // that failed halfway from leaving it loaded for the next one, which may expect an unverified
  // peer.
  void TearDown() override { hostnet_tls_root_authority_free(); }

  // openssl s_server playing 192.168.12.2 with a certificate of dir.
  std::unique_ptr<Peer> start_server(const std::string& name, uint16_t* port) {
    *port = FreePort(peer_host);
    // With -naccept 1 the server ends after one connection, so each handshake needs a server of
    // its own.
    auto server = std::make_unique<Peer>(
        std::vector<std::string>{"/usr/bin/openssl", "s_server", "-accept", peer_host + ":" + std::to_string(*port),
                                 "-cert", dir.file(name + ".pem"), "-key", dir.file(name + ".key"), "-naccept", "1"});
    EXPECT_TRUE(server->started()) << server->error();
    // s_server prints ACCEPT once it listens; connecting before that could be refused.
    EXPECT_TRUE(server->wait_output_contains("ACCEPT"));
    return server;
  }

  // The server's credentials and a listening socket of the module.
  SocketPtr tls_listener(Credentials* mine, uint16_t* port) {
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void.
    EXPECT_EQ(hostnet_tls_credentials_parse(ReadFile(dir.file("server.pem")).c_str(),
                                            ReadFile(dir.file("server.key")).c_str(), &mine->value),
              HOSTNET_OK);
    SocketPtr listener(hostnet_socket_create(0, hostnet_socket_kind::tcp));
    // Binding to port 0 leaves the choice of a free port to the system, so the number is read back
    // after this. A null return lets the caller's ASSERT_TRUE end the test.
    if (hostnet_socket_bind(listener.get(), 0) != HOSTNET_OK || hostnet_socket_listen(listener.get(), 5) != HOSTNET_OK)
      return nullptr;
    *port = hostnet_socket_local_port(listener.get());
    return listener;
  }

  // Connects and runs the client's side of the handshake without a certificate. A failed connect
  // returns HOSTNET_UNREACHABLE, so a server that is not there cannot pass for a refused
  // certificate, which gives HOSTNET_ERROR. With out set, the socket is handed over even after a
  // failed handshake.
  int client_handshake(uint16_t port, const char* peer_name, hostnet_tls_outcome* outcome, SocketPtr* out) {
    SocketPtr socket(hostnet_socket_create(0, hostnet_socket_kind::tcp));
    // The module address is used here, while s_server listens on its loopback twin from lan.host;
    // the LAN map joins the two.
    if (hostnet_socket_connect(socket.get(), ipv4("192.168.12.2"), port, 5000) != HOSTNET_OK)
      return HOSTNET_UNREACHABLE;
    Credentials none;
    int result = hostnet_tls_handshake(socket.get(), none.value, false, peer_name, 5000, outcome);
    if (out) *out = std::move(socket);
    return result;
  }

  TestLan lan;
  TempDir dir;
  std::string peer_host;
};

TEST_F(HostnetTlsTest, ClientTalksToOpensslServerBothWays) {
  uint16_t port = 0;
  auto server = start_server("server", &port);
  SocketPtr socket;
  hostnet_tls_outcome outcome;
  ASSERT_EQ(client_handshake(port, nullptr, &outcome, &socket), HOSTNET_OK) << outcome.problem;
  EXPECT_FALSE(outcome.peer_verified);  // no root authority loaded
  EXPECT_TRUE(hostnet_tls_active(socket.get()));

  size_t sent = 0;
  ASSERT_EQ(hostnet_socket_send(socket.get(), "hello over tls\n", 15, 5000, &sent), HOSTNET_OK);
  // s_server prints the decrypted text, so finding it here shows that the peer could read the
  // record.
  EXPECT_TRUE(server->wait_output_contains("hello over tls"));
  server->write("answer from s_server\n");
  EXPECT_NE(receive_until(socket.get(), "answer from s_server\n").find("answer from s_server\n"), std::string::npos);

  // The room of a record leaves space for header, MAC and margin.
  uint16_t room = hostnet_tls_payload_room(socket.get(), 1440);
  // A TLS record header takes 5 bytes, so the room must be below 1435. The lower bound of 1300
  // allows at most 139 bytes of overhead in all.
  EXPECT_LT(room, 1440 - 5);
  EXPECT_GT(room, 1300);
}

TEST_F(HostnetTlsTest, ServerServesOpensslClientBothWays) {
  Credentials mine;
  uint16_t port = 0;
  SocketPtr listener = tls_listener(&mine, &port);
  ASSERT_TRUE(listener);

  // Here openssl does the checking: -verify_return_error makes s_client break off the handshake if
  // the module's chain or name does not pass.
  Peer client({"/usr/bin/openssl", "s_client", "-connect", lan.host("192.168.12.101") + ":" + std::to_string(port),
               "-quiet", "-CAfile", dir.file("ca.pem"), "-verify_hostname", "peer.ravio.test", "-verify_return_error"});
  ASSERT_TRUE(client.started()) << client.error();
  SocketPtr connection;
  ASSERT_EQ(hostnet_socket_accept(listener.get(), nullptr, 5000, &connection), HOSTNET_OK);
  hostnet_tls_outcome outcome;
  ASSERT_EQ(hostnet_tls_handshake(connection.get(), mine.value, true, nullptr, 5000, &outcome), HOSTNET_OK)
      << outcome.problem;
  size_t sent = 0;
  ASSERT_EQ(hostnet_socket_send(connection.get(), "module says hi\n", 15, 5000, &sent), HOSTNET_OK);
  EXPECT_TRUE(client.wait_output_contains("module says hi\n"));
  client.write("client says hi\n");
  EXPECT_NE(receive_until(connection.get(), "client says hi\n").find("client says hi\n"), std::string::npos);
}

TEST_F(HostnetTlsTest, LoadedRootAuthorityChecksChainAndName) {
  // Just ca.pem is loaded, so the stranger certificate, signed by other_ca, has no chain to it
  // although its name is right.
  ASSERT_EQ(hostnet_tls_root_authority_load(ReadFile(dir.file("ca.pem")).c_str()), HOSTNET_OK);
  EXPECT_TRUE(hostnet_tls_root_authority_loaded());
  struct Case {
    const char* certificate;
    const char* peer_name;
    bool accepted;
  };
  const Case cases[] = {
      {"server", "peer.ravio.test", true},   {"server", nullptr, true},  // an address was used: the chain alone
      {"server", "other.ravio.test", false}, {"stranger", "peer.ravio.test", false},
      {"stranger", nullptr, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.certificate) + " as " + (each.peer_name ? each.peer_name : "(address)"));
    uint16_t port = 0;
    auto server = start_server(each.certificate, &port);
    hostnet_tls_outcome outcome;
    int result = client_handshake(port, each.peer_name, &outcome, nullptr);
    if (each.accepted) {
      EXPECT_EQ(result, HOSTNET_OK) << outcome.problem;
      EXPECT_TRUE(outcome.peer_verified);
    } else {
      // HOSTNET_ERROR shows that the connection was made and the handshake itself was refused.
      EXPECT_EQ(result, HOSTNET_ERROR);
      EXPECT_FALSE(outcome.problem.empty());
    }
  }
  hostnet_tls_root_authority_free();
  EXPECT_FALSE(hostnet_tls_root_authority_loaded());
}

TEST_F(HostnetTlsTest, HandshakeEndsAtItsTimeLimitWhenThePeerSaysNothing) {
  Credentials mine;
  uint16_t port = 0;
  SocketPtr listener = tls_listener(&mine, &port);
  ASSERT_TRUE(listener);
  // With -u socat copies from the socket to its output and sends nothing, so the handshake waits
  // for a first message that does not come.
  Peer silent({"/usr/bin/socat", "-u", "TCP:" + lan.host("192.168.12.101") + ":" + std::to_string(port), "-"});
  SocketPtr connection;
  ASSERT_EQ(hostnet_socket_accept(listener.get(), nullptr, 5000, &connection), HOSTNET_OK);
  auto started = std::chrono::steady_clock::now();
  hostnet_tls_outcome outcome;
  EXPECT_EQ(hostnet_tls_handshake(connection.get(), mine.value, true, nullptr, 300, &outcome), HOSTNET_ERROR);
  EXPECT_EQ(outcome.problem, "handshake time-out");
  // Ten times the 300 ms limit leaves room for a busy machine, yet stays below the 5000 ms used by
  // the other handshakes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(HostnetTlsTest, CredentialsParseOnlyFromBothTexts) {
  std::string certificate = ReadFile(dir.file("server.pem"));
  std::string key = ReadFile(dir.file("server.key"));
  struct Case {
    const char* what;
    const char* certificate;
    const char* key;
    int result;
  };
  const Case cases[] = {
      {"both", certificate.c_str(), key.c_str(), HOSTNET_OK},
      {"no key", certificate.c_str(), nullptr, HOSTNET_ERROR},
      {"empty certificate", "", key.c_str(), HOSTNET_ERROR},
      {"garbage", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "not a key", HOSTNET_ERROR},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    Credentials parsed;
    EXPECT_EQ(hostnet_tls_credentials_parse(each.certificate, each.key, &parsed.value), each.result);
  }
  // The key is valid PEM but holds no certificate, so a readable file of the wrong kind must be
  // refused too.
  EXPECT_EQ(hostnet_tls_root_authority_load(key.c_str()), HOSTNET_ERROR);
  EXPECT_EQ(hostnet_tls_root_authority_load(""), HOSTNET_ERROR);
  EXPECT_FALSE(hostnet_tls_root_authority_loaded());

  // A server without credentials cannot take part at all.
  SocketPtr socket(hostnet_socket_create(0, hostnet_socket_kind::tcp));
  Credentials none;
  hostnet_tls_outcome outcome;
  // The socket was not connected, so the expected text shows that missing credentials are reported
  // ahead of any connection or time-out problem.
  EXPECT_EQ(hostnet_tls_handshake(socket.get(), none.value, true, nullptr, 100, &outcome), HOSTNET_ERROR);
  EXPECT_EQ(outcome.problem, "no certificate and key");
}

}  // namespace
