// The firmware's TCP/UDP layer against socat, openssl s_server / s_client
// and dnsmasq on the simulated LAN: results 0, 2, -1, -4, the listener per
// port, closes from another thread, send and allocation time-outs, TLS both
// ways with the root authority's checks, lookups and ping.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string_view>
#include <thread>

#include "firmware/net/tcp_udp_internal.h"
#include "platform/lan/lan_map.h"
#include "platform/net/hostnet_socket_internal.h"
#include "platform/net/hostnet_tls.h"
#include "tests/platform/net/tcpip_support.h"

namespace {

// What the layer is told about the link, through the hook that SetUp installs. Atomic because
// calls on std::async threads can read it while the test thread owns the writes.
std::atomic<bool> interface_up{true};
bool test_interface_up(uint8_t) { return interface_up.load(); }

net_address address_of(const std::string& text) { return NetAddressIpv4(ipv4(text)); }

// All bytes of the socket's packets until count arrived or a receive fails.
std::string receive_bytes(wiced_tcp_socket_t* socket, size_t count, uint32_t timeout_ms = 5000) {
  std::string text;
  // The time-out applies to each packet, not to the whole read. A packet is appended in full, so
  // the text can grow past count; the caller's comparison then fails instead of hiding the
  // surplus.
  while (text.size() < count) {
    wiced_packet_t* packet = nullptr;
    if (net_tcp_receive(socket, &packet, timeout_ms) != NET_RESULT_SUCCESS) break;
    uint8_t* data = nullptr;
    uint16_t fragment = 0, total = 0;
    EXPECT_EQ(net_packet_get_data(packet, 0, &data, &fragment, &total), NET_RESULT_SUCCESS);
    // Takes the first fragment and ignores total, so a packet split over several fragments would
    // come out short here.
    text.append(reinterpret_cast<char*>(data), fragment);
    // A received packet belongs to the caller. Without this delete the packet count that TearDown
    // checks would not return to zero.
    net_packet_delete(packet);
  }
  return text;
}

// Also counts ".", ".." and the descriptor that opendir itself holds, so the number means
// something only when compared with another call. Returns 0 if the folder cannot be opened.
size_t open_descriptors() {
  size_t count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder)) ++count;
    closedir(folder);
  }
  return count;
}

class TcpUdpLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetSetInterfaceUpCheck(test_interface_up);
    interface_up = true;
    // Entry 0 is the send time-out and entry 1 the packet allocation time-out, both in
    // milliseconds. They are applied again before each test because some tests store shorter waits
    // and leave them in place.
    const uint32_t waits[8] = {5000, 0, 0, 0, 0, 0, 0, 0};
    NetApplySocketOptions(waits);
    peer_host = lan.host("192.168.12.2");
    module_host = lan.host("192.168.12.101");
  }
  // Undoes what a test may have left in the layer: the link hook, a loaded root authority and the
  // DNS servers. A test must therefore load its own.
  void TearDown() override {
    NetSetInterfaceUpCheck(nullptr);
    hostnet_tls_root_authority_free();
    dns_clear_servers();
    // Each packet a test created or received must have been deleted or handed over to a successful
    // send by now.
    EXPECT_EQ(net_packets_in_use(), 0u);
  }

  // Starts socat as a server that returns what it receives. With fork it serves each connection in
  // a child process, so one peer can take many connections in turn. Waiting for the listener keeps
  // the first connect from racing socat's start. The text in options is appended to the listen
  // address.
  std::unique_ptr<Peer> echo_peer(uint16_t* port, const std::string& options = "") {
    *port = FreePort(peer_host);
    auto echo = std::make_unique<Peer>(std::vector<std::string>{
        "/usr/bin/socat", "TCP-LISTEN:" + std::to_string(*port) + ",bind=" + peer_host + ",reuseaddr,fork" + options,
        "PIPE"});
    EXPECT_TRUE(WaitTcpListening(peer_host, *port));
    return echo;
  }

  // A plain TCP socket of the station connected to 192.168.12.2:port.
  bool connect_to_peer(wiced_tcp_socket_t* socket, uint16_t port) {
    net_address peer = address_of("192.168.12.2");
    return net_tcp_create_socket(socket, NET_INTERFACE_STATION) == NET_RESULT_SUCCESS &&
           net_tcp_connect(socket, &peer, port, 5000) == NET_RESULT_SUCCESS;
  }

  std::unique_ptr<Peer> client_peer(uint16_t port) {
    return std::make_unique<Peer>(std::vector<std::string>{
        "/usr/bin/socat", "-", "TCP:" + module_host + ":" + std::to_string(port) + ",bind=" + peer_host});
  }

  TestLan lan;
  std::string peer_host, module_host;
};

TEST_F(TcpUdpLayerTest, TcpClientSendsInPacketsAndReceivesTheEcho) {
  uint16_t port = 0;
  auto echo = echo_peer(&port);
  wiced_tcp_socket_t socket;
  ASSERT_EQ(net_tcp_create_socket(&socket, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  // Port 0 leaves the choice of the local port open; the check after the connect shows that a real
  // one was assigned.
  ASSERT_EQ(net_tcp_bind(&socket, 0), NET_RESULT_SUCCESS);
  net_address peer = address_of("192.168.12.2");
  ASSERT_EQ(net_tcp_connect(&socket, &peer, port, 5000), NET_RESULT_SUCCESS);
  EXPECT_NE(net_tcp_local_port(&socket), 0);
  uint32_t peer_address = 0, peer_port = 0;
  ASSERT_EQ(nx_tcp_socket_peer_info_get(&socket, &peer_address, &peer_port), NET_RESULT_SUCCESS);
  EXPECT_EQ(ipv4_text(peer_address), "192.168.12.2");
  EXPECT_EQ(peer_port, port);

  // A packet holds at most 1440 bytes: the data-mode buffer of 1461 bytes
  // takes two.
  wiced_packet_t* packet = nullptr;
  uint8_t* data = nullptr;
  uint16_t room = 0;
  ASSERT_EQ(wiced_packet_create_tcp(&socket, 1461, &packet, &data, &room), NET_RESULT_SUCCESS);
  EXPECT_EQ(room, 1440);
  net_packet_delete(packet);

  std::string message(3000, '\0');
  // The pattern repeats after 256 bytes, and 1440 is not a multiple of 256, so a lost or swapped
  // packet shows up in the comparison. 3000 bytes need three packets: 1440, 1440 and 120.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7);
  ASSERT_EQ(wiced_tcp_send_buffer(&socket, message.data(), static_cast<uint16_t>(message.size())), NET_RESULT_SUCCESS);
  // An empty buffer counts as sent and adds nothing to the stream, since the echo below must match
  // the message exactly.
  EXPECT_EQ(wiced_tcp_send_buffer(&socket, "", 0), NET_RESULT_SUCCESS);
  EXPECT_EQ(receive_bytes(&socket, message.size()), message);

  EXPECT_EQ(net_tcp_disconnect(&socket), NET_RESULT_SUCCESS);
  wiced_packet_t* none = nullptr;
  // After the disconnect any failure will do. Once the socket is deleted, the result must be
  // exactly -1.
  EXPECT_NE(net_tcp_receive(&socket, &none, 1000), NET_RESULT_SUCCESS);
  EXPECT_EQ(net_tcp_delete_socket(&socket), NET_RESULT_SUCCESS);
  EXPECT_EQ(net_tcp_receive(&socket, &none, 1000), NET_RESULT_ERROR);
}

TEST_F(TcpUdpLayerTest, WriteStreamSendsFullPacketsAndTheRestAtFlush) {
  uint16_t port = 0;
  auto echo = echo_peer(&port);
  wiced_tcp_socket_t socket;
  ASSERT_TRUE(connect_to_peer(&socket, port));
  tcp_stream stream;
  ASSERT_EQ(net_tcp_stream_init(&stream, &socket), NET_RESULT_SUCCESS);
  std::string page;
  // Each line has 13 fixed characters plus its number, so the page has 2600 + 490 = 3090 bytes:
  // two full packets of 1440 and a tail of 210.
  for (int line = 0; line < 200; ++line) page += "<p>line " + std::to_string(line) + "</p>\n";
  // Pieces of 97 bytes do not line up with the packets. The first 14 writes fill 1358 bytes, so
  // the 15th puts 82 bytes in the first packet and 15 in the next; the stream has to split it.
  for (size_t at = 0; at < page.size(); at += 97) {
    uint16_t part = static_cast<uint16_t>(std::min<size_t>(97, page.size() - at));
    ASSERT_EQ(net_tcp_stream_write(&stream, page.data() + at, part), NET_RESULT_SUCCESS);
  }
  EXPECT_NE(stream.packet, nullptr);  // the tail waits for the flush
  // Reading these 2880 bytes before the flush proves that a full packet leaves by itself. The
  // remaining 210 bytes are read after the flush.
  EXPECT_EQ(receive_bytes(&socket, page.size() / 1440 * 1440), page.substr(0, page.size() / 1440 * 1440));
  ASSERT_EQ(net_tcp_stream_flush(&stream), NET_RESULT_SUCCESS);
  EXPECT_EQ(stream.packet, nullptr);
  EXPECT_EQ(receive_bytes(&socket, page.size() % 1440), page.substr(page.size() / 1440 * 1440));
  EXPECT_EQ(net_tcp_stream_flush(&stream), NET_RESULT_SUCCESS);  // nothing open
  net_tcp_delete_socket(&socket);
}

TEST_F(TcpUdpLayerTest, ConnectFailuresAndUnmappedDestinations) {
  wiced_tcp_socket_t socket;
  ASSERT_EQ(net_tcp_create_socket(&socket, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  uint16_t closed_port = FreePort(peer_host);
  // One socket goes through all the attempts, so a failed connect must leave it fit for another.
  // The addresses stand for a host with nobody on that port, a network outside the LAN, and no
  // address at all; each gives -1, not the time-out result.
  for (const char* address : {"192.168.12.2", "10.1.1.1", "0.0.0.0"}) {
    SCOPED_TRACE(address);
    net_address destination = address_of(address);
    EXPECT_EQ(net_tcp_connect(&socket, &destination, closed_port, 2000), NET_RESULT_ERROR);
  }
  // An address of version 6 is refused whatever its bytes are; here they are all zero.
  net_address v6{6, {}};
  EXPECT_EQ(net_tcp_connect(&socket, &v6, closed_port, 2000), NET_RESULT_ERROR);
  net_tcp_delete_socket(&socket);
}

TEST_F(TcpUdpLayerTest, TcpServerServesClientsInTurnOnOneListener) {
  uint16_t port = FreePort(module_host);
  wiced_tcp_socket_t server;
  ASSERT_EQ(net_tcp_create_socket(&server, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  ASSERT_EQ(net_tcp_listen(&server, port), NET_RESULT_SUCCESS);
  EXPECT_EQ(net_tcp_local_port(&server), port);
  EXPECT_EQ(net_tcp_accept(&server), NET_RESULT_TIMEOUT);  // one attempt of 3000 ms, nobody came

  // The same socket takes both clients without a new listen call, which shows that the listener
  // outlives each connection.
  for (const char* line : {"first client\n", "second client\n"}) {
    SCOPED_TRACE(line);
    auto client = client_peer(port);
    ASSERT_EQ(net_tcp_accept(&server), NET_RESULT_SUCCESS);
    uint32_t address = 0, peer_port = 0;
    ASSERT_EQ(nx_tcp_socket_peer_info_get(&server, &address, &peer_port), NET_RESULT_SUCCESS);
    EXPECT_EQ(ipv4_text(address), "192.168.12.2");
    client->write(line);
    EXPECT_EQ(receive_bytes(&server, std::strlen(line)), line);
    ASSERT_EQ(wiced_tcp_send_buffer(&server, "bye\n", 4), NET_RESULT_SUCCESS);
    EXPECT_TRUE(client->wait_output_contains("bye\n"));
    // Closing socat's input ends its side of the connection. The server's next receive must report
    // that as -1, so that an owner can tell a departed client from a quiet one, which would give
    // 2.
    client->close_input();
    wiced_packet_t* packet = nullptr;
    EXPECT_EQ(net_tcp_receive(&server, &packet, 5000), NET_RESULT_ERROR);  // the client left
    // Drops the client but keeps the listener; the next round's accept depends on that.
    net_tcp_disconnect(&server);
  }
  // A second socket listening on the same port shares the listener.
  wiced_tcp_socket_t second;
  ASSERT_EQ(net_tcp_create_socket(&second, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  EXPECT_EQ(net_tcp_listen(&second, port), NET_RESULT_SUCCESS);
  // The first socket still holds the shared listener after this delete. Only the delete of server
  // gives up the port.
  net_tcp_delete_socket(&second);
  net_tcp_delete_socket(&server);
  // With the last one gone the port is free again.
  wiced_tcp_socket_t again;
  ASSERT_EQ(net_tcp_create_socket(&again, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  EXPECT_EQ(net_tcp_listen(&again, port), NET_RESULT_SUCCESS);
  net_tcp_delete_socket(&again);
}

TEST_F(TcpUdpLayerTest, CloseFromAnotherThreadEndsTheOwnersWaitAndNoLaterCallReachesTheConnection) {
  uint16_t port = FreePort(module_host);
  wiced_tcp_socket_t server;
  ASSERT_EQ(net_tcp_create_socket(&server, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  ASSERT_EQ(net_tcp_listen(&server, port), NET_RESULT_SUCCESS);

  // A listening server blocked in accept: 2 at once, then -1.
  auto accepting = std::async(std::launch::async, [&] { return net_tcp_accept(&server); });
  // Proves that the accept is really waiting before the close comes. 200 ms is well inside its
  // single attempt of 3000 ms.
  EXPECT_EQ(accepting.wait_for(200ms), std::future_status::timeout);
  net_tcp_disconnect(&server);
  net_tcp_delete_socket(&server);
  // The attempt would run for up to 2800 ms more by itself, so an end within 2 s must come from
  // the close.
  ASSERT_EQ(accepting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(accepting.get(), NET_RESULT_TIMEOUT);
  // The waiting call got 2, which an owner's loop takes as a reason to try again; this second call
  // gives -1 and lets such a loop stop.
  EXPECT_EQ(net_tcp_accept(&server), NET_RESULT_ERROR);

  // A connected socket blocked in receive without limit.
  uint16_t echo_port = 0;
  auto echo = echo_peer(&echo_port);
  wiced_tcp_socket_t client;
  ASSERT_EQ(net_tcp_create_socket(&client, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  net_address peer = address_of("192.168.12.2");
  ASSERT_EQ(net_tcp_connect(&client, &peer, echo_port, 5000), NET_RESULT_SUCCESS);
  // This receive has no time limit of its own, so only the close can end it. The future from
  // std::async also waits for its thread when it is destroyed, so the test cannot finish while the
  // receive is still blocked.
  auto receiving = std::async(std::launch::async, [&] {
    wiced_packet_t* packet = nullptr;
    return net_tcp_receive(&client, &packet, NET_WAIT_FOREVER_MS);
  });
  EXPECT_EQ(receiving.wait_for(200ms), std::future_status::timeout);
  net_tcp_disconnect(&client);
  net_tcp_delete_socket(&client);
  ASSERT_EQ(receiving.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(receiving.get(), NET_RESULT_TIMEOUT);
  // The counter keeps running from one test to the next, so it is compared with its value just
  // before the call. A send on a closed socket counts as a send error too.
  uint32_t errors = TcpSendErrorCount();
  EXPECT_EQ(wiced_tcp_send_buffer(&client, "late", 4), NET_RESULT_ERROR);
  EXPECT_EQ(TcpSendErrorCount(), errors + 1);
}

TEST_F(TcpUdpLayerTest, InterfaceDownGivesMinusFourEverywhere) {
  uint16_t port = 0;
  auto echo = echo_peer(&port);
  wiced_tcp_socket_t socket;
  ASSERT_EQ(net_tcp_create_socket(&socket, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  net_address peer = address_of("192.168.12.2");
  ASSERT_EQ(net_tcp_connect(&socket, &peer, port, 5000), NET_RESULT_SUCCESS);
  wiced_udp_socket_t udp;
  // Made while the link is up, because creating a UDP socket is itself refused once it is down, as
  // the refused socket below shows.
  ASSERT_EQ(wiced_udp_create_socket(&udp, 0, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);

  interface_up = false;
  wiced_packet_t* packet = nullptr;
  tcp_stream stream;
  net_tcp_stream_init(&stream, &socket);
  uint32_t elapsed = 0;
  net_address found;
  wiced_udp_socket_t refused;
  EXPECT_EQ(wiced_tcp_send_buffer(&socket, "x", 1), NET_RESULT_NOT_UP);
  EXPECT_EQ(net_tcp_receive(&socket, &packet, 100), NET_RESULT_NOT_UP);
  // The socket is connected and not listening, and the connect below is a second one. Both still
  // give -4, so the link state is reported ahead of other reasons to refuse.
  EXPECT_EQ(net_tcp_accept(&socket), NET_RESULT_NOT_UP);
  EXPECT_EQ(net_tcp_connect(&socket, &peer, port, 100), NET_RESULT_NOT_UP);
  EXPECT_EQ(net_tcp_stream_write(&stream, "x", 1), NET_RESULT_NOT_UP);
  EXPECT_EQ(wiced_udp_receive(&udp, &packet, 100), NET_RESULT_NOT_UP);
  EXPECT_EQ(wiced_udp_create_socket(&refused, 0, NET_INTERFACE_STATION), NET_RESULT_NOT_UP);
  EXPECT_EQ(net_ping(NET_INTERFACE_STATION, &peer, 100, &elapsed), NET_RESULT_NOT_UP);
  // A dotted address needs no DNS query, yet the lookup is refused like the rest.
  EXPECT_EQ(wiced_hostname_lookup("192.168.12.2", &found, 100), NET_RESULT_NOT_UP);
  interface_up = true;
  net_udp_delete_socket(&udp);
  net_tcp_delete_socket(&socket);
}

TEST_F(TcpUdpLayerTest, SendTimeOutCountsOneFailurePerBuffer) {
  // A peer that accepts and never reads, with a small receive buffer.
  int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  // Set before listen, because an incoming connection takes its buffer size from the listening
  // socket. A small buffer makes the sender's data back up sooner.
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = htonl(ipv4(peer_host));
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint), 0);
  // The bind used port 0, so the port the system picked is read back here for the connect.
  socklen_t length = sizeof endpoint;
  getsockname(peer, reinterpret_cast<sockaddr*>(&endpoint), &length);
  // The test does not call accept. The system completes the connection from the listen queue, so
  // the connect succeeds while nothing reads the data.
  ASSERT_EQ(listen(peer, 1), 0);
  wiced_tcp_socket_t socket;
  ASSERT_EQ(net_tcp_create_socket(&socket, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  net_address destination = address_of("192.168.12.2");
  ASSERT_EQ(net_tcp_connect(&socket, &destination, ntohs(endpoint.sin_port), 2000), NET_RESULT_SUCCESS);
  // Applied after the connect, so that only the sends below work with the 200 ms limit.
  const uint32_t short_send_wait[8] = {200, 0, 0, 0, 0, 0, 0, 0};
  NetApplySocketOptions(short_send_wait);
  std::string block(60000, 'z');
  uint32_t errors = TcpSendErrorCount();
  int result = NET_RESULT_SUCCESS;
  int calls = 0;
  auto started = std::chrono::steady_clock::now();
  // The first buffers may vanish into the system's socket buffers and succeed, so the loop goes on
  // until a send fails. The limit of 2000 calls keeps it from running without end if none does.
  while (result == NET_RESULT_SUCCESS && calls < 2000) {
    result = wiced_tcp_send_buffer(&socket, block.data(), static_cast<uint16_t>(block.size()));
    ++calls;
  }
  EXPECT_EQ(result, NET_RESULT_ERROR);
  // A block of 60000 bytes spans 42 packets of up to 1440 bytes, but its failure adds one to the
  // counter, not one per packet.
  EXPECT_EQ(TcpSendErrorCount(), errors + 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  net_tcp_delete_socket(&socket);
  close(peer);
}

TEST_F(TcpUdpLayerTest, StoredAllocationTimeOutBoundsTheWaitForAPacket) {
  const uint32_t stored[8] = {7000, 300, 0, 0, 0, 0, 0, 0};
  NetApplySocketOptions(stored);
  EXPECT_EQ(TcpSendTimeoutMs(), 7000u);
  EXPECT_EQ(TcpAllocTimeoutMs(), 300u);
  wiced_tcp_socket_t socket;
  ASSERT_EQ(net_tcp_create_socket(&socket, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  std::vector<wiced_packet_t*> held;
  // Empties the transmit pool, so that the next request has to wait for a packet that nobody gives
  // back.
  for (uint32_t i = 0; i < NET_TX_POOL_PACKETS; ++i) {
    wiced_packet_t* packet = nullptr;
    uint8_t* data = nullptr;
    uint16_t room = 0;
    ASSERT_EQ(wiced_packet_create_tcp(&socket, 10, &packet, &data, &room), NET_RESULT_SUCCESS);
    held.push_back(packet);
  }
  // The outputs start with values that are neither null nor zero, so the checks below prove that a
  // failed request clears them.
  wiced_packet_t* packet = reinterpret_cast<wiced_packet_t*>(1);
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  uint16_t room = 1;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(wiced_packet_create_tcp(&socket, 10, &packet, &data, &room), NET_RESULT_TIMEOUT);
  // Allows 20 ms less than the stored 300 ms, but still rules out a request that gives up at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 280ms);
  EXPECT_EQ(packet, nullptr);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(room, 0);
  // Zeroed and not created: asking for a packet does not need an open UDP socket. The time-out
  // also shows that UDP packets come from the pool that the TCP packets have emptied.
  wiced_udp_socket_t udp{};
  EXPECT_EQ(wiced_packet_create_udp(&udp, 10, &packet, &data, &room), NET_RESULT_TIMEOUT);  // one tick
  for (wiced_packet_t* each : held) net_packet_delete(each);
  net_tcp_delete_socket(&socket);
}

TEST_F(TcpUdpLayerTest, PacketDataWindow) {
  wiced_udp_socket_t udp{};
  wiced_packet_t* packet = nullptr;
  uint8_t* data = nullptr;
  uint16_t room = 0;
  ASSERT_EQ(wiced_packet_create_udp(&udp, 0, &packet, &data, &room), NET_RESULT_SUCCESS);
  EXPECT_EQ(room, 1452);
  uint8_t* got = nullptr;
  // The 9s make sure that the zero total is really written for an empty packet and not just left
  // over.
  uint16_t fragment = 9, total = 9;
  EXPECT_EQ(net_packet_get_data(packet, 0, &got, &fragment, &total), NET_RESULT_SUCCESS);  // empty
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(total, 0);
  const std::string_view digits = "0123456789";
  std::copy(digits.begin(), digits.end(), data);
  ASSERT_EQ(net_packet_set_data_end(packet, data + 10), NET_RESULT_SUCCESS);
  // The offset shortens the fragment but not the total: from offset 4 of 10 bytes, 6 are left,
  // while total still says 10.
  EXPECT_EQ(net_packet_get_data(packet, 4, &got, &fragment, &total), NET_RESULT_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), fragment), "456789");
  EXPECT_EQ(total, 10);
  EXPECT_EQ(net_packet_get_data(packet, 11, &got, &fragment, &total), NET_RESULT_ERROR);
  // Moving the start forward drops bytes from the front, so 10 - 2 = 8 remain and offset 0 now
  // means the third digit.
  ASSERT_EQ(net_packet_set_data_start(packet, data + 2), NET_RESULT_SUCCESS);
  EXPECT_EQ(net_packet_get_data(packet, 0, &got, &fragment, &total), NET_RESULT_SUCCESS);
  EXPECT_EQ(total, 8);
  // Neither end may leave the packet.
  EXPECT_EQ(net_packet_set_data_end(packet, data + room + 1), NET_RESULT_ERROR);
  // Offset 11 lies inside the 1452 byte buffer but beyond the data's end at 10, so the start is
  // held to the data and not just to the buffer.
  EXPECT_EQ(net_packet_set_data_start(packet, data + 11), NET_RESULT_ERROR);
  EXPECT_EQ(net_packet_get_data(nullptr, 0, &got, &fragment, &total), NET_RESULT_ERROR);
  net_packet_delete(packet);
}

TEST_F(TcpUdpLayerTest, UdpDatagramsBothWaysAndCloseFromAnotherThread) {
  wiced_udp_socket_t udp;
  ASSERT_EQ(wiced_udp_create_socket(&udp, 0, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
  uint16_t module_port = net_udp_local_port(&udp);
  ASSERT_NE(module_port, 0);
  uint16_t peer_port = FreePort(peer_host);
  Peer echo({"/usr/bin/socat", "UDP-RECVFROM:" + std::to_string(peer_port) + ",bind=" + peer_host + ",fork", "PIPE"});
  net_address peer = address_of("192.168.12.2");
  std::string answer;
  net_address source{};
  uint16_t source_port = 0;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // A datagram sent before socat has bound its port is lost, so each round sends a new one and
  // waits 200 ms for the echo, for up to 10 s in total.
  while (answer.empty() && std::chrono::steady_clock::now() < deadline) {  // until socat is bound
    wiced_packet_t* packet = nullptr;
    uint8_t* data = nullptr;
    uint16_t room = 0;
    ASSERT_EQ(wiced_packet_create_udp(&udp, 5, &packet, &data, &room), NET_RESULT_SUCCESS);
    const std::string_view hello = "hello";
    std::copy(hello.begin(), hello.end(), data);
    net_packet_set_data_end(packet, data + 5);
    // A successful send takes the packet over, so it is not deleted here.
    ASSERT_EQ(wiced_udp_send(&udp, &peer, peer_port, packet), NET_RESULT_SUCCESS);
    wiced_packet_t* reply = nullptr;
    if (wiced_udp_receive(&udp, &reply, 200) == NET_RESULT_SUCCESS) {
      uint8_t* got = nullptr;
      uint16_t fragment = 0, total = 0;
      net_packet_get_data(reply, 0, &got, &fragment, &total);
      answer.assign(reinterpret_cast<char*>(got), fragment);
      // The sender's address and port are kept with the packet, so they must be read before it is
      // deleted.
      EXPECT_EQ(net_udp_packet_get_info(reply, &source, &source_port), NET_RESULT_SUCCESS);
      net_packet_delete(reply);
    }
  }
  EXPECT_EQ(answer, "hello");
  EXPECT_EQ(ipv4_text(NetAddressToIpv4(source)), "192.168.12.2");
  EXPECT_EQ(source_port, peer_port);

  // A send that cannot go keeps the packet with the caller.
  wiced_packet_t* packet = nullptr;
  uint8_t* data = nullptr;
  uint16_t room = 0;
  ASSERT_EQ(wiced_packet_create_udp(&udp, 1, &packet, &data, &room), NET_RESULT_SUCCESS);
  net_packet_set_data_end(packet, data + 1);
  net_address outside = address_of("10.0.0.1");
  EXPECT_EQ(wiced_udp_send(&udp, &outside, 9, packet), NET_RESULT_ERROR);
  net_packet_delete(packet);

  auto receiving = std::async(std::launch::async, [&] {
    wiced_packet_t* none = nullptr;
    return wiced_udp_receive(&udp, &none, NET_WAIT_FOREVER_MS);
  });
  EXPECT_EQ(receiving.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(net_udp_delete_socket(&udp), NET_RESULT_SUCCESS);
  ASSERT_EQ(receiving.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(receiving.get(), NET_RESULT_TIMEOUT);
  wiced_packet_t* none = nullptr;
  EXPECT_EQ(wiced_udp_receive(&udp, &none, 100), NET_RESULT_ERROR);
  // Deleting a second time is reported as an error and does no harm to the caller.
  EXPECT_EQ(net_udp_delete_socket(&udp), NET_RESULT_ERROR);
}

TEST_F(TcpUdpLayerTest, PingFollowsTheAirsRules) {
  struct Case {
    const char* address;
    int result;
  };
  const Case cases[] = {
      {"192.168.12.2", NET_RESULT_SUCCESS},    // answers after 5 ms
      {"192.168.12.101", NET_RESULT_SUCCESS},  // the module itself
      {"192.168.12.3", NET_RESULT_TIMEOUT},    // drops
      {"10.0.0.1", NET_RESULT_ERROR},          // outside every network
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.address);
    net_address target = address_of(each.address);
    uint32_t elapsed = 99;
    EXPECT_EQ(net_ping(NET_INTERFACE_STATION, &target, 200, &elapsed), each.result);
    // Only this host has a known delay to compare with. The elapsed time must cover its 5 ms.
    if (std::string(each.address) == "192.168.12.2") {
      EXPECT_GE(elapsed, 5u);
    }
  }
  // A target of version 6 gets its own result, different from an unreachable IPv4 address, and
  // elapsed may be null on this path.
  net_address v6{6, {0xfe, 0x80}};
  EXPECT_EQ(net_ping(NET_INTERFACE_STATION, &v6, 200, nullptr), NET_RESULT_NOT_IPV4);
}

TEST_F(TcpUdpLayerTest, HostNameLookupTakesDottedAddressesAndAsksTheDnsServersForNames) {
  std::string dns_host = lan.host("192.168.12.1");
  uint16_t dns_port = FreePort(dns_host);
  ASSERT_GT(dns_port, 1100);
  // The layer asks on port 53, while dnsmasq listens on a free port. The offset joins the two:
  // with dns_port 40053 it is 40000, and 53 + 40000 leads back to 40053.
  lan_set_port_offset(dns_port - 53);
  // With no configuration, hosts file or upstream server, dnsmasq knows just the two names given
  // here, so the results do not depend on the machine's own DNS. Its log goes to stderr, where the
  // test reads the queries.
  Peer dnsmasq({"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                "--bind-interfaces", "--listen-address=" + dns_host, "--port=" + std::to_string(dns_port),
                "--user=root", "--pid-file=", "--log-queries", "--log-facility=-",
                "--address=/peer.ravio.test/192.168.12.2", "--address=/10.example.co.uk/192.168.12.9"});
  ASSERT_TRUE(dnsmasq.wait_stderr_contains("started")) << dnsmasq.stderr_text();
  ASSERT_EQ(dns_add_server(NetAddressIpv4(ipv4("192.168.12.1"))), NET_RESULT_SUCCESS);

  struct Case {
    const char* name;
    int result;
    const char* address;
  };
  const Case cases[] = {
      {"192.168.12.2", NET_RESULT_SUCCESS, "192.168.12.2"},  // no query
      {"peer.ravio.test", NET_RESULT_SUCCESS, "192.168.12.2"},
      {"10.example.co.uk", NET_RESULT_SUCCESS, "192.168.12.9"},  // a name, not 10.0.0.0
      {"0.0.0.0", NET_RESULT_ERROR, "0.0.0.0"},                  // asked, and no such name
      {"1.2.3", NET_RESULT_ERROR, "0.0.0.0"},
      {"nobody.invalid", NET_RESULT_ERROR, "0.0.0.0"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    net_address found = address_of("1.1.1.1");
    EXPECT_EQ(wiced_hostname_lookup(each.name, &found, 3000), each.result);
    EXPECT_EQ(found.ip_version, NET_IPV4);
    EXPECT_EQ(ipv4_text(NetAddressToIpv4(found)), each.address);
  }
  EXPECT_TRUE(dnsmasq.wait_stderr_contains("query[A] 1.2.3"));
  // Searched after the later query for 1.2.3 has shown up in the log, so a query for the first
  // case would already be there. Three numbers are looked up as a name; four valid ones are taken
  // as an address.
  EXPECT_EQ(dnsmasq.stderr_text().find("query[A] 192.168.12.2"), std::string::npos);
}

// Adds a directory of freshly made certificates and the two TLS roles. In both, TLS is enabled on
// the socket before it connects or listens, and the tests delete the socket before they release
// the context it uses.
class TcpUdpTlsTest : public TcpUdpLayerTest {
 protected:
  void SetUp() override {
    TcpUdpLayerTest::SetUp();
    std::string error;
    ASSERT_TRUE(make_certificates(dir, &error)) << error;
  }

  // The server takes one connection and then ends, so each connect needs a new one. Waiting for
  // the printed ACCEPT does not use up that connection, as a trial connect would.
  std::unique_ptr<Peer> tls_server(const std::string& name, uint16_t* port) {
    *port = FreePort(peer_host);
    auto server = std::make_unique<Peer>(
        std::vector<std::string>{"/usr/bin/openssl", "s_server", "-accept", peer_host + ":" + std::to_string(*port),
                                 "-cert", dir.file(name + ".pem"), "-key", dir.file(name + ".key"), "-naccept", "1"});
    EXPECT_TRUE(server->wait_output_contains("ACCEPT"));
    return server;
  }

  // A TLS client socket to 192.168.12.2:port, context without credentials.
  int tls_connect(uint16_t port, const char* name, wiced_tcp_socket_t* socket, wiced_tls_context* context) {
    EXPECT_EQ(net_tcp_create_socket(socket, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
    EXPECT_EQ(wiced_tls_init_context(context, nullptr, nullptr), NET_RESULT_ERROR);  // absent, still usable
    wiced_tls_set_peer_name(context, name);
    wiced_tcp_enable_tls(socket, context);
    net_address peer = address_of("192.168.12.2");
    return net_tcp_connect(socket, &peer, port, 5000);
  }

  // A TLS server socket of the station listening on port with server.pem.
  void tls_listen(uint16_t port, wiced_tcp_socket_t* server, wiced_tls_context* context) {
    ASSERT_EQ(net_tcp_create_socket(server, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
    ASSERT_EQ(wiced_tls_init_context(context, ReadFile(dir.file("server.pem")).c_str(),
                                     ReadFile(dir.file("server.key")).c_str()),
              NET_RESULT_SUCCESS);
    EXPECT_EQ(context->initialised, 1);
    wiced_tcp_enable_tls(server, context);
    ASSERT_EQ(net_tcp_listen(server, port), NET_RESULT_SUCCESS);
  }

  TempDir dir;
};

TEST_F(TcpUdpTlsTest, ClientAgainstOpensslServer) {
  uint16_t port = 0;
  auto server = tls_server("server", &port);
  wiced_tcp_socket_t socket;
  wiced_tls_context context;
  // No root authority is loaded and no name is given, so the connect succeeds although the client
  // has no means to check who issued the certificate.
  ASSERT_EQ(tls_connect(port, nullptr, &socket, &context), NET_RESULT_SUCCESS);
  wiced_packet_t* packet = nullptr;
  uint8_t* data = nullptr;
  uint16_t room = 0;
  ASSERT_EQ(wiced_packet_create_tcp(&socket, 100, &packet, &data, &room), NET_RESULT_SUCCESS);
  EXPECT_LT(room, 1440 - 5);  // record header, MAC and margin
  net_packet_delete(packet);
  ASSERT_EQ(wiced_tcp_send_buffer(&socket, "secret hello\n", 13), NET_RESULT_SUCCESS);
  EXPECT_TRUE(server->wait_output_contains("secret hello"));
  server->write("secret answer\n");
  EXPECT_EQ(receive_bytes(&socket, 14), "secret answer\n");
  net_tcp_delete_socket(&socket);
  wiced_tls_deinit_context(&context);
}

TEST_F(TcpUdpTlsTest, ClientWithRootAuthorityRefusesOtherAuthorityAndWrongName) {
  ASSERT_EQ(hostnet_tls_root_authority_load(ReadFile(dir.file("ca.pem")).c_str()), HOSTNET_OK);
  // The second case changes just the name and the third just the certificate, so each refusal has
  // a single cause. The first shows that the loaded authority does accept a correct pair.
  struct Case {
    const char* certificate;
    const char* name;
    int result;
  };
  const Case cases[] = {
      {"server", "peer.ravio.test", NET_RESULT_SUCCESS},
      {"server", "wrong.ravio.test", NET_RESULT_ERROR},
      {"stranger", "peer.ravio.test", NET_RESULT_ERROR},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.certificate) + " " + each.name);
    uint16_t port = 0;
    auto server = tls_server(each.certificate, &port);
    wiced_tcp_socket_t socket;
    wiced_tls_context context;
    EXPECT_EQ(tls_connect(port, each.name, &socket, &context), each.result);
    net_tcp_delete_socket(&socket);
    wiced_tls_deinit_context(&context);
  }
}

TEST_F(TcpUdpTlsTest, ServerDropsAFailedHandshakeAndServesTheNextClient) {
  uint16_t port = FreePort(module_host);
  wiced_tcp_socket_t server;
  wiced_tls_context context;
  ASSERT_NO_FATAL_FAILURE(tls_listen(port, &server, &context));

  Peer plain({"/usr/bin/socat", "-", "TCP:" + module_host + ":" + std::to_string(port)});
  plain.write("this is not a TLS hello\r\n\r\n");
  EXPECT_EQ(net_tcp_accept(&server), NET_RESULT_TIMEOUT);  // dropped; go on listening
  EXPECT_TRUE(plain.wait_exit(5s));

  Peer client({"/usr/bin/openssl", "s_client", "-connect", module_host + ":" + std::to_string(port), "-quiet"});
  int accepted = NET_RESULT_TIMEOUT;
  // Each accept is one attempt of up to 3000 ms, so a slow start of openssl gets about 9 s. Any
  // result other than 2 ends the loop at once.
  for (int attempt = 0; attempt < 3 && accepted == NET_RESULT_TIMEOUT; ++attempt) accepted = net_tcp_accept(&server);
  ASSERT_EQ(accepted, NET_RESULT_SUCCESS);
  ASSERT_EQ(wiced_tcp_send_buffer(&server, "welcome\n", 8), NET_RESULT_SUCCESS);
  EXPECT_TRUE(client.wait_output_contains("welcome\n"));
  client.write("thanks\n");
  EXPECT_EQ(receive_bytes(&server, 7), "thanks\n");
  net_tcp_delete_socket(&server);
  wiced_tls_deinit_context(&context);
}

// A client that connects and never says hello holds the server in its
// handshake; a close of the server (the slot closed by command) must end
// that wait at once and let the client go, not wait out the handshake.
TEST_F(TcpUdpTlsTest, CloseEndsTheHandshakeOfASilentClient) {
  uint16_t port = FreePort(module_host);
  wiced_tcp_socket_t server;
  wiced_tls_context context;
  ASSERT_NO_FATAL_FAILURE(tls_listen(port, &server, &context));

  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ASSERT_EQ(inet_pton(AF_INET, module_host.c_str(), &target.sin_addr), 1);
  // Succeeds before anybody calls accept, because the system completes the connection and puts it
  // in the listen queue.
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);

  auto accepting = std::async(std::launch::async, [&] { return net_tcp_accept(&server); });
  // Taken from the listen queue: the handshake is under way.
  const hostnet_socket_ref listener = NetHold(server.listener);
  ASSERT_TRUE(listener);
  const auto taken_by = std::chrono::steady_clock::now() + 5s;
  tcp_info info{};
  // For a listening socket Linux reports the length of its accept queue in tcpi_unacked. The
  // client is already queued, so the value falls from 1 to 0 when the server takes it. Closing
  // earlier would test a waiting accept, not a handshake.
  do {
    socklen_t length = sizeof info;
    ASSERT_EQ(getsockopt(listener->fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
  } while (info.tcpi_unacked != 0 && std::chrono::steady_clock::now() < taken_by);
  ASSERT_EQ(info.tcpi_unacked, 0u) << "the server never took the client";

  net_tcp_disconnect(&server);
  ASSERT_EQ(accepting.wait_for(5s), std::future_status::ready) << "the close waited for the handshake";
  EXPECT_EQ(accepting.get(), NET_RESULT_TIMEOUT);
  EXPECT_FALSE(net_tcp_is_connected(&server));
  // The client is let go: it reads the end of the connection.
  timeval wait{5, 0};
  // Limits the read to 5 s. If the server kept the connection open, recv would fail with a
  // time-out error, which the check below does not accept.
  setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte = 0;
  const ssize_t got = ::recv(silent, &byte, 1, 0);
  // Saved at once, since later calls may overwrite errno before the message is built.
  const int error = errno;
  EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << got << " " << std::strerror(error);
  ::close(silent);
  net_tcp_delete_socket(&server);
  wiced_tls_deinit_context(&context);
}

TEST_F(TcpUdpLayerTest, ManyOpenAndCloseCyclesLeaveNoDescriptorBehind) {
  uint16_t port = 0;
  auto echo = echo_peer(&port);
  // Taken after the echo peer has started, so whatever descriptors it holds in this process are in
  // both counts. Socat's connections belong to other processes and do not appear.
  size_t before = open_descriptors();
  // Each cycle opens and closes a TCP and a UDP socket. A single descriptor lost per cycle would
  // leave the final count 100 too high.
  for (int cycle = 0; cycle < 100; ++cycle) {
    wiced_tcp_socket_t socket;
    ASSERT_EQ(net_tcp_create_socket(&socket, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
    net_address peer = address_of("192.168.12.2");
    ASSERT_EQ(net_tcp_connect(&socket, &peer, port, 5000), NET_RESULT_SUCCESS);
    ASSERT_EQ(wiced_tcp_send_buffer(&socket, "x", 1), NET_RESULT_SUCCESS);
    ASSERT_EQ(receive_bytes(&socket, 1), "x");
    net_tcp_disconnect(&socket);
    net_tcp_delete_socket(&socket);
    wiced_udp_socket_t udp;
    ASSERT_EQ(wiced_udp_create_socket(&udp, 0, NET_INTERFACE_STATION), NET_RESULT_SUCCESS);
    net_udp_delete_socket(&udp);
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
