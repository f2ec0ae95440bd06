// Loopback sockets of the simulated LAN against socat and plain host
// sockets: translation both ways, refusals, time-outs, wakes from another
// thread and close-on-exec descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/lan/lan_map.h"
#include "platform/net/hostnet_socket.h"
#include "platform/net/hostnet_socket_internal.h"
#include "tests/platform/net/tcpip_support.h"

namespace {

using SocketPtr = hostnet_socket_ref;

// Creates a socket on the given interface, 0 unless a test needs another. The result is a shared
// reference: copying it keeps the socket alive, as the receiving thread further down relies on.
SocketPtr make(hostnet_socket_kind kind, uint8_t interface = 0) { return hostnet_socket_create(interface, kind); }

// Collects at least count bytes, since TCP may deliver a message in pieces. The time-out applies
// to each receive, not to the whole. Any result other than HOSTNET_OK ends the loop and the text
// so far is returned, so a short delivery shows up in the caller's comparison. The last piece is
// appended whole, so the text can be longer than count.
std::string receive_text(hostnet_socket* socket, size_t count, uint32_t timeout_ms = 5000) {
  std::string text;
  char buffer[4096];
  while (text.size() < count) {
    size_t got = 0;
    if (hostnet_socket_receive(socket, buffer, sizeof buffer, timeout_ms, &got) != HOSTNET_OK) break;
    text.append(buffer, got);
  }
  return text;
}

// A UDP socket of the host's own at host and its port; -1 when it cannot be bound.
int host_udp_socket(const std::string& host, uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = htonl(ipv4(host));
  socklen_t length = sizeof endpoint;
  // The bind asks for port 0, and getsockname must follow it to learn the port the system chose.
  // On success the caller owns the descriptor and has to close it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(endpoint.sin_port);
  return fd;
}

// F_GETFD reads the flags of the descriptor itself, where close-on-exec is kept; F_GETFL would
// give the file status flags instead.
bool close_on_exec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

class HostnetSocketTest : public ::testing::Test {
 protected:
  // Gives each test its own simulated network; lan.host turns a module address into the text of
  // its loopback twin, for use by host programs and plain sockets. The module's own address on
  // interface 0 is 192.168.12.101.
  TestLan lan;
};

TEST_F(HostnetSocketTest, TcpClientReachesPeerAtItsLoopbackTwinAndSeesModuleAddresses) {
  std::string peer_host = lan.host("192.168.12.2");
  uint16_t port = FreePort(peer_host);
  Peer echo(
      {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=" + peer_host + ",reuseaddr,fork", "PIPE"});
  ASSERT_TRUE(echo.started()) << echo.error();
  // A started process need not be listening yet, and a connect made too early would be refused.
  ASSERT_TRUE(WaitTcpListening(peer_host, port));

  SocketPtr client = make(hostnet_socket_kind::tcp);
  ASSERT_EQ(hostnet_socket_bind(client.get(), 0), HOSTNET_OK);
  EXPECT_NE(hostnet_socket_local_port(client.get()), 0);
  ASSERT_EQ(hostnet_socket_connect(client.get(), ipv4("192.168.12.2"), port, 5000), HOSTNET_OK);
  uint32_t peer_address = 0;
  uint16_t peer_port = 0;
  ASSERT_EQ(hostnet_socket_peer(client.get(), &peer_address, &peer_port), HOSTNET_OK);
  EXPECT_EQ(ipv4_text(peer_address), "192.168.12.2");
  EXPECT_EQ(peer_port, port);

  std::string message(100000, 'x');
  // The pattern repeats every 23 bytes, which does not divide the 4096-byte receive buffer: 4096
  // leaves a remainder of 2. A block lost or swapped would therefore shift the letters and break
  // the comparison.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 23);
  size_t sent = 0;
  // All 100000 bytes are sent before any echo is read, so the echo waits in the socket buffers
  // meanwhile. A much larger message could fill them and stall the send until its time-out.
  ASSERT_EQ(hostnet_socket_send(client.get(), message.data(), message.size(), 5000, &sent), HOSTNET_OK);
  EXPECT_EQ(sent, message.size());
  EXPECT_EQ(receive_text(client.get(), message.size()), message);
}

TEST_F(HostnetSocketTest, TcpServerAcceptsSocatClientFromTheLan) {
  SocketPtr listener = make(hostnet_socket_kind::tcp);
  ASSERT_EQ(hostnet_socket_bind(listener.get(), 0), HOSTNET_OK);
  // Binding to port 0 lets the system choose, so the port can be read only after the bind.
  uint16_t port = hostnet_socket_local_port(listener.get());
  ASSERT_EQ(hostnet_socket_listen(listener.get(), 5), HOSTNET_OK);

  Peer client({"/usr/bin/socat", "-",
               "TCP:" + lan.host("192.168.12.101") + ":" + std::to_string(port) + ",bind=" + lan.host("192.168.12.2")});
  ASSERT_TRUE(client.started()) << client.error();
  SocketPtr connection;
  ASSERT_EQ(hostnet_socket_accept(listener.get(), nullptr, 5000, &connection), HOSTNET_OK);
  uint32_t peer_address = 0;
  uint16_t peer_port = 0;
  ASSERT_EQ(hostnet_socket_peer(connection.get(), &peer_address, &peer_port), HOSTNET_OK);
  EXPECT_EQ(ipv4_text(peer_address), "192.168.12.2");

  client.write("from the host\n");
  EXPECT_EQ(receive_text(connection.get(), 14), "from the host\n");
  size_t sent = 0;
  ASSERT_EQ(hostnet_socket_send(connection.get(), "to the host\n", 12, 5000, &sent), HOSTNET_OK);
  EXPECT_TRUE(client.wait_output_contains("to the host\n"));

  client.close_input();  // socat ends the connection
  char buffer[16];
  size_t got = 0;
  // The orderly end of the connection is a result of its own, distinct from a time-out or an
  // abort.
  EXPECT_EQ(hostnet_socket_receive(connection.get(), buffer, sizeof buffer, 5000, &got), HOSTNET_CLOSED);
}

TEST_F(HostnetSocketTest, DestinationsOutsideTheLanAreRefused) {
  SocketPtr tcp = make(hostnet_socket_kind::tcp);
  SocketPtr udp = make(hostnet_socket_kind::udp);
  ASSERT_EQ(hostnet_socket_bind(udp.get(), 0), HOSTNET_OK);
  for (const char* address : {"10.1.2.3", "8.8.8.8", "192.168.13.2", "0.0.0.0"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(hostnet_socket_connect(tcp.get(), ipv4(address), 80, 1000), HOSTNET_UNREACHABLE);
    EXPECT_EQ(hostnet_socket_send_to(udp.get(), ipv4(address), 7, "x", 1), HOSTNET_UNREACHABLE);
  }
  // A detached interface has no network: nothing to bind to or reach.
  SocketPtr loose = make(hostnet_socket_kind::udp, 1);
  lan_detach(1);
  EXPECT_EQ(hostnet_socket_bind(loose.get(), 0), HOSTNET_UNREACHABLE);
}

TEST_F(HostnetSocketTest, WaitsEndAtTheirTimeOut) {
  SocketPtr listener = make(hostnet_socket_kind::tcp);
  ASSERT_EQ(hostnet_socket_bind(listener.get(), 0), HOSTNET_OK);
  ASSERT_EQ(hostnet_socket_listen(listener.get(), 5), HOSTNET_OK);
  SocketPtr none;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(hostnet_socket_accept(listener.get(), nullptr, 150, &none), HOSTNET_TIMEOUT);
  // The bound is 10 ms under the time-out asked for, to allow for timer rounding, yet still shows
  // that the accept really waited.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
  EXPECT_FALSE(none);

  SocketPtr udp = make(hostnet_socket_kind::udp);
  ASSERT_EQ(hostnet_socket_bind(udp.get(), 0), HOSTNET_OK);
  char buffer[8];
  size_t got = 0;
  // The sender's address and port are optional, hence the two null pointers.
  EXPECT_EQ(hostnet_socket_receive_from(udp.get(), buffer, sizeof buffer, 100, &got, nullptr, nullptr),
            HOSTNET_TIMEOUT);
}

TEST_F(HostnetSocketTest, ShutdownFromAnotherThreadWakesEveryWaitAndKeepsTheDescriptor) {
  SocketPtr listener = make(hostnet_socket_kind::tcp);
  ASSERT_EQ(hostnet_socket_bind(listener.get(), 0), HOSTNET_OK);
  uint16_t port = hostnet_socket_local_port(listener.get());
  ASSERT_EQ(hostnet_socket_listen(listener.get(), 5), HOSTNET_OK);
  // This socket is neither bound nor connected. It only serves as the handle through which the
  // accept on the listener can be ended, so the listener itself stays usable and accepts again
  // below.
  SocketPtr waker = make(hostnet_socket_kind::tcp);

  // An accept woken through the caller's own socket.
  auto accepting = std::async(std::launch::async, [&] {
    SocketPtr out;
    return hostnet_socket_accept(listener.get(), waker.get(), HOSTNET_WAIT_FOREVER, &out);
  });
  // Still pending after 100 ms, the accept is taken to be waiting; a shutdown sent at once might
  // come before the wait and test something else.
  EXPECT_EQ(accepting.wait_for(100ms), std::future_status::timeout);
  hostnet_socket_shutdown(waker.get());
  ASSERT_EQ(accepting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(accepting.get(), HOSTNET_ABORTED);

  // A receive on a connection: the peer sees the end at once.
  Peer client({"/usr/bin/socat", "-", "TCP:" + lan.host("192.168.12.101") + ":" + std::to_string(port)});
  SocketPtr connection;
  ASSERT_EQ(hostnet_socket_accept(listener.get(), nullptr, 5000, &connection), HOSTNET_OK);
  int fd = connection->fd;
  // The lambda copies the reference, so the socket outlives the wait even if the other thread
  // drops its own.
  auto receiving = std::async(std::launch::async, [held = connection] {  // as the receiving thread would
    char buffer[16];
    size_t got = 0;
    return hostnet_socket_receive(held.get(), buffer, sizeof buffer, HOSTNET_WAIT_FOREVER, &got);
  });
  EXPECT_EQ(receiving.wait_for(100ms), std::future_status::timeout);
  // Shutdown does two things here: it wakes the receive with HOSTNET_ABORTED, and it ends the TCP
  // connection, which makes socat exit.
  hostnet_socket_shutdown(connection.get());
  ASSERT_EQ(receiving.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(receiving.get(), HOSTNET_ABORTED);
  EXPECT_TRUE(client.wait_exit(5s));
  // Still ours until the last reference goes: no other open can take it.
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  size_t sent = 0;
  // The abort lasts: later calls on the socket fail as well, not only the wait that was
  // interrupted.
  EXPECT_EQ(hostnet_socket_send(connection.get(), "x", 1, 100, &sent), HOSTNET_ABORTED);
}

TEST_F(HostnetSocketTest, UdpDatagramsBothWaysWithModuleAddresses) {
  SocketPtr udp = make(hostnet_socket_kind::udp);
  ASSERT_EQ(hostnet_socket_bind(udp.get(), 0), HOSTNET_OK);
  uint16_t module_port = hostnet_socket_local_port(udp.get());
  uint16_t peer_port = 0;
  int peer = host_udp_socket(lan.host("192.168.12.2"), &peer_port);
  ASSERT_GE(peer, 0);

  ASSERT_EQ(hostnet_socket_send_to(udp.get(), ipv4("192.168.12.2"), peer_port, "ping", 4), HOSTNET_OK);
  char buffer[2048];
  sockaddr_in source{};
  socklen_t length = sizeof source;
  ASSERT_EQ(recvfrom(peer, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &length), 4);
  // The host side sees the twin of the module's address and the module's real port, so it can
  // answer straight to source.
  EXPECT_EQ(ipv4_text(ntohl(source.sin_addr.s_addr)), lan.host("192.168.12.101"));
  EXPECT_EQ(ntohs(source.sin_port), module_port);

  std::string big(2000, 'b');
  big[0] = 'B';
  // Both datagrams are queued before the first receive. That receive has room for 2048 bytes but
  // must return just the 4 of "pong", since each call takes one datagram.
  ASSERT_EQ(sendto(peer, "pong", 4, 0, reinterpret_cast<sockaddr*>(&source), length), 4);
  ASSERT_EQ(sendto(peer, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&source), length), 2000);
  size_t got = 0;
  uint32_t from = 0;
  uint16_t from_port = 0;
  ASSERT_EQ(hostnet_socket_receive_from(udp.get(), buffer, sizeof buffer, 5000, &got, &from, &from_port), HOSTNET_OK);
  EXPECT_EQ(std::string(buffer, got), "pong");
  EXPECT_EQ(ipv4_text(from), "192.168.12.2");
  EXPECT_EQ(from_port, peer_port);
  // Longer than the buffer: the first part, and the socket goes on.
  ASSERT_EQ(hostnet_socket_receive_from(udp.get(), buffer, 1500, 5000, &got, &from, &from_port), HOSTNET_OK);
  // The limit passed is 1500 although the buffer holds 2048, so the 2000-byte datagram is cut. The
  // capital first letter shows that it is the beginning that is kept.
  EXPECT_EQ(got, 1500u);
  EXPECT_EQ(buffer[0], 'B');
  close(peer);
}

TEST_F(HostnetSocketTest, LowPortsAreBoundAtTheOffsetAndReportedAsAsked) {
  uint16_t base = FreePort(lan.host("192.168.12.101"));
  ASSERT_GT(base, 1100);
  // The offset is chosen so that port 80 lands on a port known to be free: with base 40080 it is
  // 40000, and 80 + 40000 = 40080. The check above keeps the offset positive.
  lan_set_port_offset(base - 80);
  SocketPtr web = make(hostnet_socket_kind::tcp);
  ASSERT_EQ(hostnet_socket_bind(web.get(), 80), HOSTNET_OK);
  // The caller gets back the port it asked for, while the wait below finds the listener at the
  // shifted one.
  EXPECT_EQ(hostnet_socket_local_port(web.get()), 80);
  ASSERT_EQ(hostnet_socket_listen(web.get(), 5), HOSTNET_OK);
  EXPECT_TRUE(WaitTcpListening(lan.host("192.168.12.101"), base, 2s));
}

TEST_F(HostnetSocketTest, EveryDescriptorIsCloseOnExec) {
  SocketPtr listener = make(hostnet_socket_kind::tcp);
  ASSERT_EQ(hostnet_socket_bind(listener.get(), 0), HOSTNET_OK);
  ASSERT_EQ(hostnet_socket_listen(listener.get(), 5), HOSTNET_OK);
  SocketPtr client = make(hostnet_socket_kind::tcp);
  // The module connects to its own address, so both ends of the connection are its sockets and can
  // be examined here.
  ASSERT_EQ(
      hostnet_socket_connect(client.get(), ipv4("192.168.12.101"), hostnet_socket_local_port(listener.get()), 5000),
      HOSTNET_OK);
  SocketPtr accepted;
  ASSERT_EQ(hostnet_socket_accept(listener.get(), nullptr, 5000, &accepted), HOSTNET_OK);
  SocketPtr udp = make(hostnet_socket_kind::udp);
  // The list covers each way a socket comes about: listening, connecting, accepted, and created
  // without a bind. Both descriptors of each count, because a child process such as socat would
  // otherwise inherit them and keep a connection open after the module had closed it.
  for (hostnet_socket* socket : {listener.get(), client.get(), accepted.get(), udp.get()}) {
    EXPECT_TRUE(close_on_exec(socket->fd));
    EXPECT_TRUE(close_on_exec(socket->wake_fd));
  }
}

}  // namespace
