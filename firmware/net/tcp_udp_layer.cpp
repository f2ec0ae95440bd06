// TCP sockets of the module, with TLS attached per socket, over the host
// network's loopback sockets. A listening port has one listener shared by
// the sockets listening on it, which stays open between clients, so a client
// that comes while its server is between two accepts waits in the queue.
#include <cstring>
#include <map>
#include <mutex>

#include "firmware/base/messages.h"
#include "firmware/net/tcp_udp_internal.h"
#include "platform/net/hostnet_tls.h"

namespace {

// Runs TCP connections from listen or connect through optional TLS to sending and receiving, over
// reference-counted host sockets. Each socket has a connection slot and, when serving, a listener
// slot; calls take their own hold on a slot's socket before using it, so another thread may empty
// the slot meanwhile. While a server waits, its connection slot holds an unused socket whose
// shutdown wakes the accept, and an accepted client then replaces it. Outgoing data is copied into
// pool packets, sent singly, in batches or through a stream that fills one packet at a time.
std::atomic<bool (*)(uint8_t)> interface_up_check{wiced_network_is_up};

// Both waits are in milliseconds and are read afresh by each call. A setting of 0 goes through
// NetSettingWait and means no limit, so by default a send gives up after 5000 ms while a packet
// allocation waits as long as it takes.
std::atomic<uint32_t> tcp_send_timeout_ms{5000};
std::atomic<uint32_t> tcp_alloc_timeout_ms{0};
std::atomic<uint32_t> tcp_send_error_count{0};

std::mutex slot_lock;  // guards taking a reference out of a socket slot

// The entry's own reference keeps the port open while no accept is running. users counts sockets,
// not references: each listening socket also has a reference in its listener slot.
struct listen_entry {
  hostnet_socket_ref listener;
  int users;  // the sockets listening through it
};
// Guards listen_requests. net_tcp_listen takes slot_lock, through NetPut, while holding this one,
// so code that holds slot_lock must not take listen_lock or the two could deadlock.
std::mutex listen_lock;
std::map<uint32_t, listen_entry> listen_requests;  // key: interface << 16 | port

// Interface 1 with port 80 gives 0x10050. Interface 3 gives the same key, because the mask folds
// both access points onto slot 1.
uint32_t listen_key(uint8_t interface, uint16_t port) { return static_cast<uint32_t>(interface & 1) << 16 | port; }

void drop_listen_request(uint8_t interface, uint16_t port, hostnet_socket_ref listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> hold(listen_lock);
  auto entry = listen_requests.find(listen_key(interface, port));
  // The pointer comparison keeps a late drop from counting down a newer listener that has since
  // been opened under the same key. The decrement comes last in the condition, so it runs only for
  // the matching entry: 2 users become 1 and the port stays open, 1 becomes 0 and it closes.
  if (entry != listen_requests.end() && entry->second.listener.get() == listener.get() && --entry->second.users == 0) {
    hostnet_socket_shutdown(entry->second.listener.get());
    listen_requests.erase(entry);
  }
}

// Prints "<what> : <failed sends so far>".
void count_failed_send(const char* what) {
  // fetch_add returns the count before the addition, so adding 1 gives the number of this failure,
  // and two threads failing together print different numbers.
  uint32_t count = tcp_send_error_count.fetch_add(1) + 1;
  PrintError("%s : %d", what, static_cast<int>(count));
}

uint32_t send_wait() { return NetSettingWait(tcp_send_timeout_ms.load()); }

// Ends the socket's current connection (if any) and leaves a fresh socket
// in its place for the next listen or accept. False when the socket was
// deleted meanwhile.
bool renew_connection(wiced_tcp_socket_t* socket, hostnet_socket* current) {
  // The replacement is made first: if that fails, the result is false as well, but the old
  // connection is still in its slot and has not been shut.
  hostnet_socket_ref fresh = hostnet_socket_create(socket->interface, hostnet_socket_kind::tcp);
  if (!fresh) return false;
  hostnet_socket_ref previous;
  if (!NetSwap(socket->connection, current, &fresh, &previous)) return false;
  hostnet_socket_shutdown(previous.get());
  return true;
}

void report_tls_problem(const char* function, const hostnet_tls_outcome& outcome) {
  PrintError("%s : TLS handshake failed (%s)", function, outcome.problem.c_str());
}

// The two members are copied as they are, so the result refers to the context's own certificate
// and key and is usable only until the context is deinitialised.
hostnet_tls_credentials credentials_of(const wiced_tls_context* context) {
  return {context->certificate, context->private_key};
}

}  // namespace

// Reading the pointer and adding a reference must be one step under the lock. Otherwise another
// thread could take the socket out and drop its last reference in between, and share would touch a
// freed object.
hostnet_socket_ref NetHold(const std::atomic<hostnet_socket*>& slot) {
  std::lock_guard<std::mutex> hold(slot_lock);
  return hostnet_socket_ref::share(slot.load());
}

hostnet_socket_ref NetTake(std::atomic<hostnet_socket*>& slot) {
  std::lock_guard<std::mutex> hold(slot_lock);
  // adopt takes over the reference the slot held without adding one, so the count stays right when
  // the returned holder lets go.
  return hostnet_socket_ref::adopt(slot.exchange(nullptr));
}

bool NetSwap(std::atomic<hostnet_socket*>& slot, hostnet_socket* expected, hostnet_socket_ref* replacement,
             hostnet_socket_ref* previous) {
  std::lock_guard<std::mutex> hold(slot_lock);
  // A failed compare_exchange_strong overwrites expected with what it found, so the caller's value
  // is kept apart for the adopt below.
  hostnet_socket* const was = expected;
  if (!slot.compare_exchange_strong(expected, replacement->get())) return false;
  // Only now does the slot own the replacement. On the failure path above, the caller's reference
  // still owns it and releases it in the usual way.
  replacement->detach();
  *previous = hostnet_socket_ref::adopt(was);
  return true;
}

// The old pointer is overwritten without being released, so calling this on an occupied slot would
// lose that socket's reference.
void NetPut(std::atomic<hostnet_socket*>& slot, hostnet_socket_ref socket) {
  std::lock_guard<std::mutex> hold(slot_lock);
  slot.store(socket.detach());
}

uint32_t TcpSendTimeoutMs() { return tcp_send_timeout_ms.load(); }
uint32_t TcpAllocTimeoutMs() { return tcp_alloc_timeout_ms.load(); }
uint32_t TcpSendErrorCount() { return tcp_send_error_count.load(); }

// Uses the first two entries only. A wait already running keeps the limit it started with; the
// next send or allocation reads the new one.
void NetApplySocketOptions(const uint32_t fsock_options[8]) {
  tcp_send_timeout_ms.store(fsock_options[0]);
  tcp_alloc_timeout_ms.store(fsock_options[1]);
}

// Sets up the record without looking at its former contents, so a socket still in use must be
// deleted first or its references are lost. The interface need not be up yet; bind, listen, accept
// and connect check that themselves.
int net_tcp_create_socket(wiced_tcp_socket_t* socket, uint8_t interface) {
  socket->interface = interface & 1;
  socket->connection.store(nullptr);
  socket->listener.store(nullptr);
  socket->state.store(TCP_CLOSED);
  socket->listen_port.store(0);
  socket->tls_context = nullptr;
  hostnet_socket_ref created = hostnet_socket_create(socket->interface, hostnet_socket_kind::tcp);
  if (!created) return NET_RESULT_ERROR;
  NetPut(socket->connection, std::move(created));
  return NET_RESULT_SUCCESS;
}

int net_tcp_bind(wiced_tcp_socket_t* socket, uint16_t port) {
  if (!NetInterfaceUp(socket->interface)) return NET_RESULT_NOT_UP;
  const hostnet_socket_ref connection = NetHold(socket->connection);
  // A connection can be bound only once; a second bind is refused rather than moving it to another
  // port.
  if (!connection.get() || hostnet_socket_is_bound(connection.get())) return NET_RESULT_ERROR;
  return hostnet_socket_bind(connection.get(), port) == HOSTNET_OK ? NET_RESULT_SUCCESS : NET_RESULT_ERROR;
}

uint16_t net_tcp_local_port(wiced_tcp_socket_t* socket) {
  // A listen port of 0 means not listening, which works because net_tcp_listen refuses port 0.
  // While listening, the answer is the shared listener's port, not that of the socket in the
  // connection slot.
  if (uint16_t port = socket->listen_port.load()) return port;
  const hostnet_socket_ref connection = NetHold(socket->connection);
  return connection.get() ? hostnet_socket_local_port(connection.get()) : 0;
}

int net_tcp_listen(wiced_tcp_socket_t* socket, uint16_t port) {
  if (!NetInterfaceUp(socket->interface)) return NET_RESULT_NOT_UP;
  if (port == 0) return NET_RESULT_ERROR;
  const hostnet_socket_ref current = NetHold(socket->connection);
  if (!current.get()) return NET_RESULT_ERROR;
  if (socket->listener.load() && socket->listen_port.load() == port) {
    // Already listening on this port: drop any previous client, listen on.
    if (socket->state.load() == TCP_CONNECTED && !renew_connection(socket, current.get())) return NET_RESULT_ERROR;
    socket->state.store(TCP_LISTENING);
    return NET_RESULT_SUCCESS;
  }
  if (socket->listener.load()) return NET_RESULT_ERROR;  // listening on another port

  // Held from the lookup to the end, so two sockets that start listening on the same port at once
  // cannot both miss the entry and both try to bind it.
  std::lock_guard<std::mutex> hold(listen_lock);
  hostnet_socket_ref listener;
  auto entry = listen_requests.find(listen_key(socket->interface, port));
  if (entry != listen_requests.end()) {
    listener = entry->second.listener;
    ++entry->second.users;
  } else {
    listener = hostnet_socket_create(socket->interface, hostnet_socket_kind::tcp);
    if (!listener) return NET_RESULT_ERROR;
    // The new listener enters the map only after bind and listen have both worked. On failure the
    // local reference is the only one, so returning releases it and leaves no entry behind.
    if (hostnet_socket_bind(listener.get(), port) != HOSTNET_OK ||
        hostnet_socket_listen(listener.get(), NET_LISTEN_QUEUE) != HOSTNET_OK) {
      return NET_RESULT_ERROR;
    }
    listen_requests[listen_key(socket->interface, port)] = {listener, 1};
  }
  NetPut(socket->listener, std::move(listener));  // the socket's own hold
  socket->listen_port.store(port);
  // Stored last, so a thread that sees TCP_LISTENING set here also finds the listener and its port
  // in place.
  socket->state.store(TCP_LISTENING);
  return NET_RESULT_SUCCESS;
}

int net_tcp_accept(wiced_tcp_socket_t* socket) {
  if (!NetInterfaceUp(socket->interface)) return NET_RESULT_NOT_UP;
  const hostnet_socket_ref listener = NetHold(socket->listener);
  // The socket in the connection slot serves as the wake-up for this call: net_tcp_disconnect and
  // net_tcp_delete_socket shut it, which ends the accept below and the TLS handshake.
  hostnet_socket_ref waker = NetHold(socket->connection);
  if (!listener || !waker) return NET_RESULT_ERROR;
  if (socket->state.load() != TCP_LISTENING || hostnet_socket_is_shut(waker.get())) {
    // Not waiting for a client: end what is there and listen afresh.
    if (!renew_connection(socket, waker.get())) return NET_RESULT_ERROR;
    // The renewal has shut the socket held so far, so the fresh one has to be picked up, or the
    // accept would be aborted at once. An empty slot here means the socket was deleted in between.
    waker = NetHold(socket->connection);
    if (!waker) return NET_RESULT_ERROR;
    socket->state.store(TCP_LISTENING);
  }

  hostnet_socket_ref client;
  int accepted = hostnet_socket_accept(listener.get(), waker.get(), NET_STACK_WAIT_MS, &client);
  if (accepted != HOSTNET_OK) {
    // No client yet and a close from another thread look the same to the caller.
    // NET_RESULT_TIMEOUT means nobody was accepted this time and the call may be repeated.
    if (accepted == HOSTNET_TIMEOUT || accepted == HOSTNET_ABORTED) return NET_RESULT_TIMEOUT;
    PrintDebug("Error accepting connection\r\n");
    return NET_RESULT_ERROR;
  }
  if (wiced_tls_context* context = socket->tls_context) {
    // The server's own socket wakes the handshake too: a close need not wait
    // for a client that never says hello.
    hostnet_tls_outcome outcome;
    // The handshake runs while the client is still known only to this function. Calls on the
    // socket therefore reach the client only once its TLS session is up, and a failed one never
    // takes the connection slot.
    const int handshake = hostnet_tls_handshake(client.get(), credentials_of(context), true, nullptr,
                                                NET_TLS_HANDSHAKE_MS, &outcome, waker.get());
    if (handshake != HOSTNET_OK) {
      // Only this client is dropped: the server goes on waiting for the next.
      // A close is no failure of the client's.
      if (handshake != HOSTNET_ABORTED) {
        PrintDebug("Error starting TLS connection\r\n");
        report_tls_problem("net_tcp_accept", outcome);
      }
      hostnet_socket_shutdown(client.get());
      return NET_RESULT_TIMEOUT;
    }
  }
  // NetSwap moves the client's reference into the slot and leaves client empty, so a second one is
  // kept for the shutdowns below.
  const hostnet_socket_ref accepted_client = client;
  hostnet_socket_ref previous;
  if (!NetSwap(socket->connection, waker.get(), &client, &previous)) {  // deleted meanwhile
    hostnet_socket_shutdown(accepted_client.get());
    return NET_RESULT_ERROR;
  }
  // A disconnect that picked up the waker just before the swap has shut the waker and not the
  // client, so the close is passed on here. The shut client stays in the slot, and the next accept
  // replaces it through renew_connection.
  if (hostnet_socket_is_shut(waker.get())) {  // closed before the client took its place
    hostnet_socket_shutdown(accepted_client.get());
    return NET_RESULT_TIMEOUT;
  }
  socket->state.store(TCP_CONNECTED);
  return NET_RESULT_SUCCESS;
}

int net_tcp_connect(wiced_tcp_socket_t* socket, const net_address* address, uint16_t port, uint32_t timeout_ms) {
  if (!NetInterfaceUp(socket->interface)) return NET_RESULT_NOT_UP;
  if (address->ip_version != NET_IPV4) return NET_RESULT_ERROR;
  const hostnet_socket_ref connection = NetHold(socket->connection);
  if (!connection.get()) return NET_RESULT_ERROR;
  // A connection not bound by net_tcp_bind is bound here with port 0, which names no particular
  // port; one that is already bound keeps its port.
  if (!hostnet_socket_is_bound(connection.get()) && hostnet_socket_bind(connection.get(), 0) != HOSTNET_OK) {
    return NET_RESULT_ERROR;
  }
  if (hostnet_socket_connect(connection.get(), NetAddressToIpv4(*address), port, timeout_ms) != HOSTNET_OK) {
    return NET_RESULT_ERROR;
  }
  if (wiced_tls_context* context = socket->tls_context) {
    const char* name = context->peer_name[0] ? context->peer_name : nullptr;
    hostnet_tls_outcome outcome;
    // timeout_ms covers only the TCP connect above. The handshake has its own limit,
    // NET_TLS_HANDSHAKE_MS, so the whole call can take as long as both together.
    if (hostnet_tls_handshake(connection.get(), credentials_of(context), false, name, NET_TLS_HANDSHAKE_MS, &outcome) !=
        HOSTNET_OK) {
      report_tls_problem("net_tcp_connect", outcome);
      hostnet_socket_shutdown(connection.get());
      return NET_RESULT_ERROR;
    }
    if (!outcome.peer_verified) {
      PrintError("net_tcp_connect : server certificate not verified (no root authority loaded)");
    }
  }
  socket->state.store(TCP_CONNECTED);
  return NET_RESULT_SUCCESS;
}

namespace {

// *packet is set only on success, and the caller must then free it; in the other cases it stays
// null. As with UDP, the wait for a packet and the wait for data each get the full timeout_ms.
int receive_into_packet(wiced_tcp_socket_t* socket, wiced_packet_t** packet, uint32_t timeout_ms) {
  *packet = nullptr;
  const hostnet_socket_ref connection = NetHold(socket->connection);
  if (!connection.get()) return NET_RESULT_ERROR;
  wiced_packet_t* received = nullptr;
  // Giving the connection as waker lets a disconnect end the wait even when the pool has run dry
  // and no receive has started.
  int allocated = net_packet_allocate(NET_POOL_RX, 0, timeout_ms, &received, connection.get());
  if (allocated != NET_RESULT_SUCCESS) return allocated;
  size_t length = 0;
  int result = hostnet_socket_receive(connection.get(), received->data, NET_PACKET_PAYLOAD, timeout_ms, &length);
  if (result != HOSTNET_OK) {
    net_packet_delete(received);
    // A connection shut on this side during the wait is reported as a timeout;
    // net_tcp_is_connected tells the two apart.
    return result == HOSTNET_TIMEOUT || result == HOSTNET_ABORTED ? NET_RESULT_TIMEOUT : NET_RESULT_ERROR;
  }
  received->end = static_cast<uint16_t>(length);
  *packet = received;
  return NET_RESULT_SUCCESS;
}

}  // namespace

int net_tcp_receive(wiced_tcp_socket_t* socket, wiced_packet_t** packet, uint32_t timeout_ms) {
  *packet = nullptr;
  if (!NetInterfaceUp(socket->interface)) return NET_RESULT_NOT_UP;
  return receive_into_packet(socket, packet, timeout_ms);
}

// TLS sessions read their socket themselves; this is the receive without the
// interface check.
int net_tcp_receive_raw(wiced_tcp_socket_t* socket, wiced_packet_t** packet, uint32_t timeout_ms) {
  return receive_into_packet(socket, packet, timeout_ms);
}

// The length asked for is not used: *room tells how much one packet takes, and callers split their
// data to fit it. The packet belongs to the caller until a send succeeds.
int wiced_packet_create_tcp(wiced_tcp_socket_t* socket, uint16_t, wiced_packet_t** packet, uint8_t** data,
                            uint16_t* room) {
  *packet = nullptr;
  *data = nullptr;
  *room = 0;
  wiced_packet_t* created = nullptr;
  int allocated =
      net_packet_allocate(NET_POOL_TX, NET_TCP_HEADER_ROOM, NetSettingWait(tcp_alloc_timeout_ms.load()), &created);
  if (allocated != NET_RESULT_SUCCESS) {
    PrintError("nx_packet_allocate error : %d", allocated);
    return allocated;
  }
  uint16_t space = static_cast<uint16_t>(NET_PACKET_PAYLOAD - created->start);
  // A packet carries no more than one TCP segment's worth of data, even when its buffer has more
  // space.
  uint16_t usable = space < NET_TCP_MSS ? space : NET_TCP_MSS;
  const hostnet_socket_ref connection = NetHold(socket->connection);
  if (connection.get() && hostnet_tls_active(connection.get())) {
    // The data start moves up so that the header fits in front of the payload without copying it.
    // End moves along to keep the packet empty, and the room shrinks to what the TLS session can
    // carry within the segment.
    created->start = static_cast<uint16_t>(created->start + 5);  // the record header
    created->end = created->start;
    usable = hostnet_tls_payload_room(connection.get(), usable);
  }
  *packet = created;
  *data = created->data + created->start;
  *room = usable;
  return NET_RESULT_SUCCESS;
}

namespace {

// Sends the packet's data on the socket's connection; NET_* result.
int send_packet_data(wiced_tcp_socket_t* socket, wiced_packet_t* packet) {
  const hostnet_socket_ref connection = NetHold(socket->connection);
  if (!connection.get()) return HOSTNET_ERROR;
  size_t sent = 0;
  return hostnet_socket_send(connection.get(), packet->data + packet->start, packet->end - packet->start, send_wait(),
                             &sent);
}

}  // namespace

// Frees the packet only on success; after an error it still belongs to the caller, who may retry
// or delete it. The interface is not checked here, unlike in wiced_tcp_send_buffer.
int wiced_tcp_send_packet(wiced_tcp_socket_t* socket, wiced_packet_t* packet) {
  int sent = send_packet_data(socket, packet);
  if (sent != HOSTNET_OK) {
    PrintError("nx_tcp_socket_send error : 0x%08x", NetStackCode(sent));
    return NET_RESULT_ERROR;
  }
  net_packet_delete(packet);
  return NET_RESULT_SUCCESS;
}

namespace {

// Packets of one buffer handed to the host stack in one call.
constexpr size_t SEND_BATCH_PACKETS = 8;

// Owns its packets from the moment they are added until release_batch frees them, whether the send
// worked or not.
struct send_batch {
  wiced_packet_t* packets[SEND_BATCH_PACKETS] = {};
  size_t count = 0;
};

void release_batch(send_batch& batch) {
  for (size_t i = 0; i < batch.count; ++i) net_packet_delete(batch.packets[i]);  // the host stack copied them
  batch.count = 0;
}

// Sends the batched packets as one stream piece after another; NET_* result.
int send_batch_out(wiced_tcp_socket_t* socket, send_batch& batch) {
  // Reached with nothing packed when the very first packet of a buffer could not be created.
  if (batch.count == 0) return NET_RESULT_SUCCESS;
  const hostnet_socket_ref connection = NetHold(socket->connection);
  // Starts as an error so that a missing connection or an interface that is down takes the same
  // path as a failed send: packets released, failure printed and counted.
  int sent = HOSTNET_ERROR;
  if (connection.get() && NetInterfaceUp(socket->interface)) {
    hostnet_piece pieces[SEND_BATCH_PACKETS];
    for (size_t i = 0; i < batch.count; ++i) {
      const wiced_packet_t* packet = batch.packets[i];
      pieces[i] = {packet->data + packet->start, static_cast<size_t>(packet->end - packet->start)};
    }
    size_t bytes_sent = 0;
    sent = hostnet_socket_send_pieces(connection.get(), pieces, batch.count, send_wait(), &bytes_sent);
  }
  // Must follow the send, because the pieces point into the packets' own data. It comes before the
  // result is looked at so that a failure frees them too.
  release_batch(batch);
  // The interface is asked again because it may have gone down during the send. Data the host
  // stack accepted then still counts as failed, but no stack code is printed as there is none.
  if (sent != HOSTNET_OK || !NetInterfaceUp(socket->interface)) {
    if (sent != HOSTNET_OK) PrintError("nx_tcp_socket_send error : 0x%08x", NetStackCode(sent));
    count_failed_send("wiced_tcp_send_packet error(wiced_packet_send_tcp)");
    return NET_RESULT_ERROR;
  }
  return NET_RESULT_SUCCESS;
}

}  // namespace

// The buffer goes out in packets of the socket's size, as many at a time as
// a batch holds: a data-mode buffer one byte past a packet is one send, and
// its peer is woken once for it.
int wiced_tcp_send_buffer(wiced_tcp_socket_t* socket, const void* data, uint16_t length) {
  if (!NetInterfaceUp(socket->interface)) return NET_RESULT_NOT_UP;
  const auto* bytes = static_cast<const uint8_t*>(data);
  send_batch batch;
  uint16_t done = 0;
  while (done < length) {
    wiced_packet_t* packet = nullptr;
    uint8_t* room_start = nullptr;
    uint16_t room = 0;
    if (wiced_packet_create_tcp(socket, length, &packet, &room_start, &room) != NET_RESULT_SUCCESS) {
      // What was packed before still goes, as it would have one at a time.
      send_batch_out(socket, batch);
      count_failed_send("nx_tcp_socket_send error(wiced_packet_create_tcp)");
      return NET_RESULT_ERROR;
    }
    const uint16_t chunk = static_cast<uint16_t>(length - done < room ? length - done : room);
    std::memcpy(room_start, bytes + done, chunk);
    packet->end = static_cast<uint16_t>(packet->start + chunk);
    batch.packets[batch.count++] = packet;
    done = static_cast<uint16_t>(done + chunk);
    // Sends when the batch is full or the data is used up. With room for 100 bytes a packet, 1000
    // bytes make 10 packets: 8 go in the first call and 2 in the second.
    if ((batch.count == SEND_BATCH_PACKETS || done == length) && send_batch_out(socket, batch) != NET_RESULT_SUCCESS) {
      return NET_RESULT_ERROR;
    }
  }
  return NET_RESULT_SUCCESS;
}

int net_tcp_hold_output(wiced_tcp_socket_t* socket, bool hold) {
  const hostnet_socket_ref connection = NetHold(socket->connection);
  if (!connection.get()) return NET_RESULT_ERROR;
  return hostnet_socket_hold_output(connection.get(), hold) == HOSTNET_OK ? NET_RESULT_SUCCESS : NET_RESULT_ERROR;
}

// The shut connection stays in its slot, where it wakes a waiting accept and tells the next one to
// put in a fresh socket. The listener is left alone, so new clients can still queue on the port.
int net_tcp_disconnect(wiced_tcp_socket_t* socket) {
  const hostnet_socket_ref connection = NetHold(socket->connection);
  if (!connection.get()) return NET_RESULT_ERROR;
  hostnet_socket_shutdown(connection.get());
  socket->state.store(TCP_CLOSED);
  return NET_RESULT_SUCCESS;
}

int net_tcp_delete_socket(wiced_tcp_socket_t* socket) {
  socket->tls_context = nullptr;
  // Emptying the slot before the shutdown makes an accept running on another thread fail its
  // NetSwap, so it cannot put a client into a deleted socket.
  hostnet_socket_shutdown(NetTake(socket->connection).get());
  // The port closes only if this was its last listening socket. The TLS context is merely let go
  // of above, not freed; that is up to its owner.
  drop_listen_request(socket->interface, socket->listen_port.load(), NetTake(socket->listener));
  socket->state.store(TCP_CLOSED);
  return NET_RESULT_SUCCESS;
}

bool net_tcp_is_connected(wiced_tcp_socket_t* socket) {
  if (socket->state.load() != TCP_CONNECTED) return false;
  const hostnet_socket_ref connection = NetHold(socket->connection);
  // The state alone is not enough, since net_tcp_disconnect shuts the connection before it changes
  // the state.
  return connection.get() && !hostnet_socket_is_shut(connection.get());
}

int nx_tcp_socket_peer_info_get(wiced_tcp_socket_t* socket, uint32_t* address, uint32_t* port) {
  const hostnet_socket_ref connection = NetHold(socket->connection);
  uint16_t peer_port = 0;
  if (!connection.get() || hostnet_socket_peer(connection.get(), address, &peer_port) != HOSTNET_OK)
    return NET_RESULT_ERROR;
  *port = peer_port;
  return NET_RESULT_SUCCESS;
}

// Only the pointer is stored, so the context must outlive its use by the socket. The handshake
// happens inside accept or connect, so a context set afterwards has no effect on the connection
// already made.
int wiced_tcp_enable_tls(wiced_tcp_socket_t* socket, wiced_tls_context* context) {
  socket->tls_context = context;
  return NET_RESULT_SUCCESS;
}

int wiced_tls_init_context(wiced_tls_context* context, const char* certificate, const char* private_key) {
  // Clears the context without freeing anything, so one already in use has to go through
  // wiced_tls_deinit_context first.
  std::memset(context, 0, sizeof *context);
  context->initialised = 1;
  hostnet_tls_credentials parsed;
  int result = hostnet_tls_credentials_parse(certificate, private_key, &parsed);
  // Stored even when parsing failed, so that wiced_tls_deinit_context can release whatever the
  // parser left behind.
  context->certificate = parsed.certificate;
  context->private_key = parsed.private_key;
  return result == HOSTNET_OK ? NET_RESULT_SUCCESS : NET_RESULT_ERROR;
}

void wiced_tls_deinit_context(wiced_tls_context* context) {
  hostnet_tls_credentials parsed = credentials_of(context);
  hostnet_tls_credentials_free(&parsed);
  std::memset(context, 0, sizeof *context);
}

void wiced_tls_set_peer_name(wiced_tls_context* context, const char* name) {
  context->peer_name[0] = '\0';
  // A name must fit together with its terminating zero. A longer one is not cut short but dropped,
  // which leaves the context as if no name had been given.
  if (name && std::strlen(name) < sizeof context->peer_name) {
    std::memcpy(context->peer_name, name, std::strlen(name) + 1);
  }
}

// The stream borrows the socket and does not own it. It takes no packet yet; the first write does
// that.
int net_tcp_stream_init(tcp_stream* stream, wiced_tcp_socket_t* socket) {
  stream->socket = socket;
  stream->packet = nullptr;
  stream->write_position = nullptr;
  stream->space_left = 0;
  return NET_RESULT_SUCCESS;
}

namespace {

void stream_reset(tcp_stream* stream, bool release_packet) {
  if (release_packet) net_packet_delete(stream->packet);
  stream->packet = nullptr;
  stream->write_position = nullptr;
  stream->space_left = 0;
}

// Sends the stream's open packet; NET_RESULT_* and the stream is reset.
int stream_send(tcp_stream* stream) {
  wiced_packet_t* packet = stream->packet;
  // The write position is a pointer into the packet, so subtracting the buffer's start gives the
  // end offset: data starting at 40 with 100 bytes written ends at 140.
  packet->end = static_cast<uint16_t>(stream->write_position - packet->data);
  if (!NetInterfaceUp(stream->socket->interface)) {
    // Bytes that earlier writes had accepted into this packet are dropped with it; the stream can
    // then start on a new packet.
    stream_reset(stream, true);
    return NET_RESULT_NOT_UP;
  }
  int sent = send_packet_data(stream->socket, packet);
  if (sent != HOSTNET_OK) {
    PrintError("nx_tcp_socket_send error : 0x%08x", NetStackCode(sent));
    stream_reset(stream, true);
    return NET_RESULT_ERROR;
  }
  stream_reset(stream, true);  // the host stack copied it
  return NET_RESULT_SUCCESS;
}

}  // namespace

// Success means the data was copied, not that it was sent: the last part may sit in the open
// packet until a later write fills it or net_tcp_stream_flush sends it. After an error, earlier
// parts may already have gone out.
int net_tcp_stream_write(tcp_stream* stream, const void* data, uint16_t length) {
  if (!NetInterfaceUp(stream->socket->interface)) return NET_RESULT_NOT_UP;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    if (!stream->packet) {
      int created = wiced_packet_create_tcp(stream->socket, length, &stream->packet, &stream->write_position,
                                            &stream->space_left);
      if (created != NET_RESULT_SUCCESS) return created;
    }
    uint16_t chunk = length < stream->space_left ? length : stream->space_left;
    std::memcpy(stream->write_position, bytes, chunk);
    stream->write_position += chunk;
    stream->space_left = static_cast<uint16_t>(stream->space_left - chunk);
    bytes += chunk;
    length = static_cast<uint16_t>(length - chunk);
    // A full packet goes at once. With 500 bytes of room a packet, a write of 1200 on an empty
    // stream sends two packets and leaves 200 bytes in a third.
    if (stream->space_left == 0) {
      int sent = stream_send(stream);
      if (sent != NET_RESULT_SUCCESS) return sent;
    }
  }
  return NET_RESULT_SUCCESS;
}

int net_tcp_stream_flush(tcp_stream* stream) {
  if (!NetInterfaceUp(stream->socket->interface)) {
    stream_reset(stream, true);
    return NET_RESULT_NOT_UP;
  }
  // With nothing waiting, a flush succeeds without sending.
  if (!stream->packet) return NET_RESULT_SUCCESS;
  return stream_send(stream);
}

// The check is loaded anew on each call, so a replacement takes effect at once. The pointer is
// never null: it starts as the network layer's own check, and NetSetInterfaceUpCheck turns null
// back into that.
bool NetInterfaceUp(uint8_t interface) { return interface_up_check.load()(interface); }

void NetSetInterfaceUpCheck(bool (*check)(uint8_t interface)) {
  interface_up_check.store(check != nullptr ? check : wiced_network_is_up);
}
