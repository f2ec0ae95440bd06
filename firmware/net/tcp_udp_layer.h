// The module's socket API: TCP sockets (optionally with TLS), a TCP write
// stream, UDP sockets, packets, interface addresses, host-name lookup and
// ping. Every operation first checks that its interface is up.
//
// Results: 0 success, 2 time-out or nothing yet, -1 failure, -4 interface not
// up (net_ping also -23 for an address that is not IPv4). Time arguments are
// in ms; NET_WAIT_FOREVER_MS (all bits set) waits without limit.
//
// Threads: a socket belongs to the thread that created it, which may block in
// it for as long as its waits allow. Any other thread may disconnect or
// delete the socket while it lives: that ends the owner's wait at once with a
// failure, and the connection underneath stays open until no call is inside
// it any more, so a send racing with a close never reaches another
// connection.
#pragma once
#include <atomic>
#include <cstdint>

#include "firmware/net/network_layer.h"

struct hostnet_socket;

constexpr int NET_RESULT_TIMEOUT = 2;
constexpr int NET_RESULT_NOT_UP = -4;
constexpr int NET_RESULT_NOT_IPV4 = -23;
constexpr uint32_t NET_WAIT_FOREVER_MS = 0xFFFFFFFFu;

// Packets: 1540-byte payloads; TCP packets leave 100 bytes of header room
// (1440 bytes of data), UDP packets 88 (1452).
constexpr uint16_t NET_PACKET_PAYLOAD = 1540;
constexpr uint16_t NET_TCP_HEADER_ROOM = 100;
constexpr uint16_t NET_UDP_HEADER_ROOM = 88;
constexpr uint16_t NET_TCP_MSS = 1460;
constexpr uint32_t NET_TX_POOL_PACKETS = 8;
constexpr uint32_t NET_RX_POOL_PACKETS = 16;
constexpr uint32_t NET_STACK_WAIT_MS = 3000;  // bind, disconnect, one accept attempt
constexpr uint32_t NET_TLS_HANDSHAKE_MS = 10000;
constexpr int NET_LISTEN_QUEUE = 5;

struct wiced_packet_t {
  uint8_t data[NET_PACKET_PAYLOAD];
  uint16_t start;  // data lies in data[start, end)
  uint16_t end;
  uint8_t pool;             // which pool it returns to
  uint32_t source_address;  // received datagrams: the sender
  uint16_t source_port;
};

// The TLS context of a socket: the certificate and key it presents, and the
// host name a client expects of its server (set when a name was looked up).
struct wiced_tls_context {
  uint8_t initialised;
  void* certificate;  // parsed forms, owned by the context
  void* private_key;
  char peer_name[64];
};

enum tcp_socket_state : uint8_t { TCP_CLOSED = 0, TCP_LISTENING = 1, TCP_CONNECTED = 2 };

struct wiced_tcp_socket_t {
  uint8_t interface;
  std::atomic<hostnet_socket*> connection;  // the current connection or the socket before one
  std::atomic<hostnet_socket*> listener;    // shared by the sockets listening on one port
  std::atomic<uint8_t> state;
  std::atomic<uint16_t> listen_port;
  // Borrowed from the socket's owner, which keeps it for the socket's life.
  wiced_tls_context* tls_context;
};

struct wiced_udp_socket_t {
  uint8_t interface;
  std::atomic<hostnet_socket*> handle;
};

struct tcp_stream {
  wiced_tcp_socket_t* socket;
  wiced_packet_t* packet;
  uint8_t* write_position;
  uint16_t space_left;
};

// Settings: per-packet send wait and transmit packet allocation wait; 0 and
// NET_WAIT_FOREVER_MS both wait without limit.
uint32_t TcpSendTimeoutMs();
uint32_t TcpAllocTimeoutMs();
// Sends that failed since start.
uint32_t TcpSendErrorCount();
// Applies the stored socket options at start: option 1 the send wait,
// option 2 the packet allocation wait.
void NetApplySocketOptions(const uint32_t fsock_options[8]);

// TCP
int net_tcp_create_socket(wiced_tcp_socket_t* socket, uint8_t interface);
int net_tcp_bind(wiced_tcp_socket_t* socket, uint16_t port);
uint16_t net_tcp_local_port(wiced_tcp_socket_t* socket);
int net_tcp_listen(wiced_tcp_socket_t* socket, uint16_t port);
int net_tcp_accept(wiced_tcp_socket_t* socket);
int net_tcp_connect(wiced_tcp_socket_t* socket, const net_address* address, uint16_t port, uint32_t timeout_ms);
int net_tcp_receive(wiced_tcp_socket_t* socket, wiced_packet_t** packet, uint32_t timeout_ms);
int net_tcp_receive_raw(wiced_tcp_socket_t* socket, wiced_packet_t** packet, uint32_t timeout_ms);
int wiced_tcp_send_buffer(wiced_tcp_socket_t* socket, const void* data, uint16_t length);
int wiced_tcp_send_packet(wiced_tcp_socket_t* socket, wiced_packet_t* packet);
// Sends gathered by the host stack until the release, which pushes them.
int net_tcp_hold_output(wiced_tcp_socket_t* socket, bool hold);
int wiced_packet_create_tcp(wiced_tcp_socket_t* socket, uint16_t length, wiced_packet_t** packet, uint8_t** data,
                            uint16_t* room);
int net_tcp_disconnect(wiced_tcp_socket_t* socket);
int net_tcp_delete_socket(wiced_tcp_socket_t* socket);
bool net_tcp_is_connected(wiced_tcp_socket_t* socket);
int nx_tcp_socket_peer_info_get(wiced_tcp_socket_t* socket, uint32_t* address, uint32_t* port);

// TLS
int wiced_tcp_enable_tls(wiced_tcp_socket_t* socket, wiced_tls_context* context);
// Parses the certificate and key texts (null or empty: absent) into the
// context. 0, or -1 when either is absent or does not parse; a client
// context stays usable without them.
int wiced_tls_init_context(wiced_tls_context* context, const char* certificate, const char* private_key);
void wiced_tls_deinit_context(wiced_tls_context* context);
// The host name a client's server must carry (checked once a root authority
// is loaded); null or empty: none.
void wiced_tls_set_peer_name(wiced_tls_context* context, const char* name);

// Write stream (web pages)
int net_tcp_stream_init(tcp_stream* stream, wiced_tcp_socket_t* socket);
int net_tcp_stream_write(tcp_stream* stream, const void* data, uint16_t length);
int net_tcp_stream_flush(tcp_stream* stream);

// UDP
int wiced_udp_create_socket(wiced_udp_socket_t* socket, uint16_t port, uint8_t interface);
uint16_t net_udp_local_port(wiced_udp_socket_t* socket);
int wiced_udp_send(wiced_udp_socket_t* socket, const net_address* address, uint16_t port, wiced_packet_t* packet);
int wiced_udp_receive(wiced_udp_socket_t* socket, wiced_packet_t** packet, uint32_t timeout_ms);
int net_udp_delete_socket(wiced_udp_socket_t* socket);
int wiced_packet_create_udp(wiced_udp_socket_t* socket, uint16_t length, wiced_packet_t** packet, uint8_t** data,
                            uint16_t* room);
int net_udp_packet_get_info(wiced_packet_t* packet, net_address* address, uint16_t* port);

// Packets
int net_packet_get_data(wiced_packet_t* packet, uint16_t offset, uint8_t** data, uint16_t* fragment_length,
                        uint16_t* total_length);
int net_packet_set_data_end(wiced_packet_t* packet, uint8_t* end);
int net_packet_set_data_start(wiced_packet_t* packet, uint8_t* start);
int net_packet_delete(wiced_packet_t* packet);
// Packets of each pool now out (for leak checks).
uint32_t net_packets_in_use();

// Addresses and lookups
int net_ip_get_ipv4_address(uint8_t interface, net_address* address);
int net_ip_get_gateway_address(uint8_t interface, net_address* address);
int net_ip_get_netmask(uint8_t interface, net_address* address);
int net_ip_get_ipv6_address(uint8_t interface, net_address* address, uint8_t kind);
int wiced_hostname_lookup(const char* name, net_address* address, uint32_t timeout_ms);
int net_ping(uint8_t interface, const net_address* address, uint32_t timeout_ms, uint32_t* elapsed_ms);
