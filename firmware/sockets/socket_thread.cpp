// The socket threads ("Socket-%d"): each opens the socket its request
// describes, reports CONNECT, LISTEN and DISCONNECT, hands received data to
// the host, cleans its slot up and asks the queue task to delete it. A TCP
// server listens again after each client until it is closed by command.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/config/config_record.h"
#include "firmware/config/security_section.h"
#include "firmware/net/tcp_udp_layer.h"
#include "firmware/serial/serial_core.h"
#include "firmware/serial/status_notify.h"
#include "firmware/sockets/data_mode.h"
#include "firmware/sockets/ravio_queue.h"
#include "firmware/sockets/received_data.h"
#include "firmware/sockets/socket_handle.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/radio/radio_wifi.h"

namespace {

constexpr uint8_t SOCKET_THREAD_PRIORITY = 10;
constexpr uint32_t OPEN_SETTLE_MS = 100;
constexpr uint32_t HOSTNAME_LOOKUP_TIMEOUT_MS = 5000;
constexpr uint32_t CONNECT_TIMEOUT_MS = 5000;
constexpr size_t DOMAIN_NAME_LOOKUP_ABOVE = 3;
constexpr uint16_t CLIENT_PORT_BASE = 30000;
constexpr uint16_t CLIENT_PORT_SEED_RANGE = 10000;
// A SCID whose thread has just ended is free once the queue task deleted it.
constexpr uint32_t FINISHED_THREAD_WAIT_MS = 2000;
constexpr uint32_t FINISHED_THREAD_POLL_MS = 5;
constexpr int FINISH_POST_ATTEMPTS = 50;
constexpr uint32_t FINISH_POST_PAUSE_MS = 20;

struct socket_open_request {
  uint8_t scid;
  bool tcp;
  bool server;
  char tls;
  net_address remote_address;
  uint16_t remote_port;
  uint16_t local_port;
  uint8_t data_mode;
};

// One open request at a time: the writer waits until the thread of the one
// before has copied it (and resolved its host name).
std::mutex socket_open_mutex;
std::condition_variable socket_open_taken;
bool socket_open_pending = false;
socket_open_request socket_open_request_record;

uint16_t client_port_counter = 0;  // socket threads only; under socket_open_mutex

uint8_t SocketInterface() { return g_app_config.wifi_mode == 1 ? NET_INTERFACE_SOFTAP : NET_INTERFACE_STATION; }

void DataModeLedOff() { SetGpio12High(); }

// The request copy, with the domain name looked up for a remote 0.0.0.0.
// peer_name gets the name the address came from (empty when none).
socket_open_request TakeOpenRequest(char (&peer_name)[sizeof g_app_config.domain_name]) {
  std::unique_lock<std::mutex> hold(socket_open_mutex);
  socket_open_request request = socket_open_request_record;
  peer_name[0] = '\0';
  char address_text[IPV4_TEXT_SIZE];
  Ipv4ToText(address_text, request.remote_address);
  const size_t name_length = ConfigTextLength(g_app_config.domain_name, sizeof g_app_config.domain_name);
  if (std::strcmp(address_text, "0.0.0.0") == 0 && name_length > DOMAIN_NAME_LOOKUP_ABOVE) {
    char name[sizeof g_app_config.domain_name];
    std::memcpy(name, g_app_config.domain_name, name_length);
    name[name_length] = '\0';
    net_address resolved{};
    if (wiced_hostname_lookup(name, &resolved, HOSTNAME_LOOKUP_TIMEOUT_MS) == NET_RESULT_SUCCESS) {
      request.remote_address = resolved;
      std::memcpy(peer_name, name, name_length + 1);
    } else {
      PrintError("SocketProcess : wiced_hostname_lookup failed (%s)", name);
    }
  }
  socket_open_pending = false;
  hold.unlock();
  socket_open_taken.notify_all();
  return request;
}

uint16_t NextClientPort() {
  std::lock_guard<std::mutex> hold(socket_open_mutex);
  if (client_port_counter == 0) {
    uint16_t random = 0;
    wifi_get_random(&random, sizeof random);
    client_port_counter = static_cast<uint16_t>(random % CLIENT_PORT_SEED_RANGE + 1);
  }
  return static_cast<uint16_t>(CLIENT_PORT_BASE + client_port_counter++);
}

socket_slot SlotFromRequest(const socket_open_request& request, socket_handle* handle) {
  socket_slot slot{};
  slot.protocol = request.tcp ? SOCKET_PROTOCOL_TCP : SOCKET_PROTOCOL_UDP;
  slot.role = request.server ? SOCKET_ROLE_SERVER : SOCKET_ROLE_CLIENT;
  slot.remote_port = request.remote_port;
  slot.remote_address = request.remote_address;
  slot.local_port = request.local_port;
  slot.data_mode = request.data_mode;
  slot.tls = request.tls;
  slot.socket = handle;
  return slot;
}

// The key and certificate of the security section; the context belongs to
// the handle and goes with it. False when there is no context: the socket
// must then not open at all rather than open in plain text.
bool SetUpTls(socket_handle* handle, const char* peer_name) {
  handle->tls_context.reset(new (std::nothrow) wiced_tls_context{});
  if (handle->tls_context == nullptr) {
    PrintError("SocketProcess : TLS context allocation failed");
    return false;
  }
  char certificate[SECURITY_CERT_SIZE];
  char key[SECURITY_KEY_SIZE];
  const uint8_t* section = dct_get_security_section();
  SecurityAreaText(section, SECURITY_CERT_OFFSET, SECURITY_CERT_SIZE, certificate);
  SecurityAreaText(section, SECURITY_KEY_OFFSET, SECURITY_KEY_SIZE, key);
  int result = wiced_tls_init_context(handle->tls_context.get(), certificate, key);
  if (result != NET_RESULT_SUCCESS) PrintError("SocketProcess : wiced_tls_init_context failed (%d)", result);
  wiced_tls_set_peer_name(handle->tls_context.get(), peer_name);
  result = wiced_tcp_enable_tls(&handle->tcp_socket, handle->tls_context.get());
  if (result != NET_RESULT_SUCCESS) PrintError("SocketProcess : wiced_tcp_enable_tls failed (%d)", result);
  return true;
}

// Every end after the slot was filled: data mode left, the slot emptied,
// DISCONNECT; the thread's hold on the socket is given up.
void CleanUp(uint8_t scid, socket_ref handle) {
  socket_slot was{};
  if (SocketSlotClear(scid, &was)) {
    if (was.data_mode == 1) {
      SetDataModeSocketFlag(0);
      DataModeLedOff();
    }
    KVS2w_StatusNotifyArg(EVENT_DISCONNECT, scid);
  }
  handle.reset();
}

void EnterDataMode(uint8_t scid, bool stay_in_command_mode) {
  SetDataModeSocketFlag(1);
  SetDataModeScid(scid);
  if (stay_in_command_mode) return;
  SetSerialMode(SERIAL_MODE_DATA);
  DataModeLedOn();
}

void SetConnectedPeer(socket_slot& slot, const void* context) {
  const auto* peer = static_cast<const std::pair<uint32_t, uint32_t>*>(context);
  slot.connected = 1;
  if (peer->first != 0 || peer->second != 0) {
    slot.remote_address = NetAddressIpv4(peer->first);
    slot.remote_port = static_cast<uint16_t>(peer->second);
  }
}

void SetLocalPort(socket_slot& slot, const void* context) { slot.local_port = *static_cast<const uint16_t*>(context); }

void SetUdpSender(socket_slot& slot, const void* context) {
  const auto* packet = static_cast<const wiced_packet_t*>(context);
  slot.remote_address = NetAddressIpv4(packet->source_address);
  slot.remote_port = packet->source_port;
}

// Hands every received packet to the host until the connection ends, each
// as it comes: a pty keeps pace best when it is fed a packet at a time, so
// packets that have already arrived are not gathered into larger writes.
void TcpReceiveLoop(uint8_t scid, socket_handle* handle) {
  for (;;) {
    wiced_packet_t* packet = nullptr;
    if (net_tcp_receive(&handle->tcp_socket, &packet, NET_WAIT_FOREVER_MS) != NET_RESULT_SUCCESS) return;
    uint8_t* data = nullptr;
    uint16_t fragment = 0, total = 0;
    if (net_packet_get_data(packet, 0, &data, &fragment, &total) == NET_RESULT_SUCCESS && fragment > 0) {
      ReceivedDataOut(scid, data, fragment);
    }
    net_packet_delete(packet);
  }
}

enum class pass_end { finish, listen_again };

// A server's socket listening on the port; null (after the diagnostic) when
// that failed. A first listen that fails still takes the slot for its
// DISCONNECT.
socket_ref ListeningHandle(const socket_open_request& request, bool first) {
  int result = 0;
  socket_ref handle = SocketHandleCreate(true, SocketInterface(), 0, &result);
  if (!handle) {
    PrintError("SocketProcess : socket creation failed (%d)", result);
    return nullptr;
  }
  result = net_tcp_listen(&handle->tcp_socket, request.local_port);
  if (result != NET_RESULT_SUCCESS) {
    PrintError("SocketOpenProcess : listen error %d, %d", request.scid, request.local_port);
    if (first) {
      SocketSlotFill(request.scid, SlotFromRequest(request, handle.get()));
      CleanUp(request.scid, std::move(handle));
    }
    return nullptr;
  }
  return handle;
}

// The socket a pass runs on: the one the previous pass left listening, a
// new client socket, or a new listening one. Its slot is filled.
socket_ref OpenPassHandle(const socket_open_request& request, socket_ref* next) {
  socket_ref handle = std::move(*next);
  int result = 0;
  if (!handle && !request.server) {
    handle = SocketHandleCreate(true, SocketInterface(), 0, &result);
    if (!handle) {
      PrintError("SocketProcess : socket creation failed (%d)", result);
      return nullptr;
    }
  }
  if (!handle) {
    // The slot reads as in use from the listen on, as when the listen
    // follows the fill.
    handle = ListeningHandle(request, true);
    if (!handle) return nullptr;
  }
  SocketSlotFill(request.scid, SlotFromRequest(request, handle.get()));
  return handle;
}

// A client's way up: TLS, bind, connect. False when it failed.
bool ConnectClient(const socket_open_request& request, const char* peer_name, socket_handle* handle) {
  const uint8_t scid = request.scid;
  if (request.tls == SOCKET_TLS && !SetUpTls(handle, peer_name)) return false;
  uint16_t local_port = request.local_port != 0 ? request.local_port : NextClientPort();
  if (net_tcp_bind(&handle->tcp_socket, local_port) != NET_RESULT_SUCCESS) {
    PrintError("SocketOpenProcess : bind error %d, %d", scid, local_port);
    return false;
  }
  local_port = net_tcp_local_port(&handle->tcp_socket);
  SocketSlotUpdate(scid, SetLocalPort, &local_port);
  if (handle->torn_down.load() || net_tcp_connect(&handle->tcp_socket, &request.remote_address, request.remote_port,
                                                  CONNECT_TIMEOUT_MS) != NET_RESULT_SUCCESS) {
    char address_text[IPV4_TEXT_SIZE];
    PrintError("SocketOpenProcess : connect error %s, %d", Ipv4ToText(address_text, request.remote_address),
               local_port);
    return false;
  }
  return true;
}

// A server's way up: TLS, then the wait for one client, whose address goes
// into the slot. False when it failed.
bool AcceptClient(const socket_open_request& request, socket_handle* handle) {
  const uint8_t scid = request.scid;
  if (request.tls == SOCKET_TLS && !SetUpTls(handle, nullptr)) return false;
  if (g_app_config.listen_event_enabled != 0) KVS2w_StatusNotifyArg(EVENT_LISTEN, scid);
  // Each attempt waits up to 3000 ms; a client whose TLS handshake failed
  // is dropped by the layer, which then answers "no client yet" too.
  int result = 0;
  do {
    result = net_tcp_accept(&handle->tcp_socket);
  } while (result == NET_RESULT_TIMEOUT && !handle->torn_down.load());
  // A close that came while the client was being taken leaves it unserved.
  if (result == NET_RESULT_SUCCESS && handle->torn_down.load()) return false;
  if (result != NET_RESULT_SUCCESS) {
    // A close by command ends a listening server quietly.
    if (!handle->torn_down.load()) {
      PrintError("SocketOpenProcess : accept error %d, %d, %d", result, scid, request.local_port);
    }
    return false;
  }
  std::pair<uint32_t, uint32_t> peer{0, 0};
  if (nx_tcp_socket_peer_info_get(&handle->tcp_socket, &peer.first, &peer.second) != NET_RESULT_SUCCESS) {
    PrintError("SocketProcess : nx_tcp_socket_peer_info_get error");
    peer = {0, 0};
  }
  SocketSlotUpdate(scid, SetConnectedPeer, &peer);
  return true;
}

// The connected socket's session: CONNECT, the received data, the
// disconnect. True when a server is to listen again; its next socket is
// then in *next (null when that listen failed).
bool ServeConnection(const socket_open_request& request, socket_handle* handle, bool* previous_ended_in_command_mode,
                     bool first_pass, socket_ref* next) {
  const uint8_t scid = request.scid;
  if (request.data_mode == 1) EnterDataMode(scid, !first_pass && *previous_ended_in_command_mode);
  KVS2w_StatusNotifyArg(EVENT_CONNECT, scid);
  SocketSlotTouch(scid);

  TcpReceiveLoop(scid, handle);

  *previous_ended_in_command_mode = SerialMode() == SERIAL_MODE_COMMAND;
  const bool listen_again = request.server && !SocketSlotCloseRequested(scid);
  net_tcp_disconnect(&handle->tcp_socket);
  if (listen_again) *next = ListeningHandle(request, false);
  return listen_again;
}

// One TCP connection: a client's whole life, or one client of a server.
// A server that listens again gets its next socket in *next, listening
// before this one is deleted, so the port never refuses a client between two.
pass_end TcpPass(const socket_open_request& request, const char* peer_name, bool* previous_ended_in_command_mode,
                 bool first_pass, socket_ref* next) {
  socket_ref handle = OpenPassHandle(request, next);
  if (!handle) return pass_end::finish;
  const bool up =
      request.server ? AcceptClient(request, handle.get()) : ConnectClient(request, peer_name, handle.get());
  const bool listen_again =
      up && ServeConnection(request, handle.get(), previous_ended_in_command_mode, first_pass, next);
  // Every end of a pass, failed or served, lets go of its socket here; a
  // next listening socket is already open by now.
  CleanUp(request.scid, std::move(handle));
  if (!listen_again || !*next) return pass_end::finish;
  return pass_end::listen_again;
}

void UdpSession(const socket_open_request& request) {
  const uint8_t scid = request.scid;
  int result = 0;
  socket_ref handle = SocketHandleCreate(false, SocketInterface(), request.local_port, &result);
  if (!handle) {
    PrintError("SocketProcess : socket creation failed (%d)", result);
    return;
  }
  socket_slot slot = SlotFromRequest(request, handle.get());
  slot.local_port = net_udp_local_port(&handle->udp_socket);
  SocketSlotFill(scid, slot);
  KVS2w_StatusNotifyArg(EVENT_CONNECT, scid);

  for (;;) {
    wiced_packet_t* packet = nullptr;
    if (wiced_udp_receive(&handle->udp_socket, &packet, NET_WAIT_FOREVER_MS) != NET_RESULT_SUCCESS) break;
    uint8_t* data = nullptr;
    uint16_t fragment = 0, total = 0;
    net_address source{};
    uint16_t source_port = 0;
    if (net_packet_get_data(packet, 0, &data, &fragment, &total) == NET_RESULT_SUCCESS &&
        net_udp_packet_get_info(packet, &source, &source_port) == NET_RESULT_SUCCESS) {
      if (request.server) {
        // Replies go to the last sender.
        SocketSlotUpdate(scid, SetUdpSender, packet);
        ReceivedDataOut(scid, data, fragment);
      } else {
        ReceivedDataOut(scid, data, fragment, &source, &source_port);
      }
    }
    net_packet_delete(packet);
  }
  CleanUp(scid, std::move(handle));
}

// The queue task deletes the thread; the thread never deletes itself.
void Finish(uint8_t scid) {
  SetScidState(scid, SCID_FINISHED);
  for (int attempt = 0; attempt < FINISH_POST_ATTEMPTS; ++attempt) {
    if (PostRavioQueue(RAVIO_QUEUE_DELETE_THREAD, scid)) return;
    rtos_delay_ms(FINISH_POST_PAUSE_MS);
  }
  PrintError("SocketProcess : Ravio queue full, thread %d left", scid);
}

void SocketProcess(uint32_t) {
  char peer_name[sizeof g_app_config.domain_name];
  const socket_open_request request = TakeOpenRequest(peer_name);
  if (request.tcp) {
    bool ended_in_command_mode = false;
    bool first_pass = true;
    socket_ref next;
    while (TcpPass(request, peer_name, &ended_in_command_mode, first_pass, &next) == pass_end::listen_again) {
      first_pass = false;
    }
  } else {
    UdpSession(request);
  }
  Finish(request.scid);
}

// The thread record of a SCID whose last thread has ended but is not yet
// deleted is needed again: give the queue task a moment.
bool WaitForFinishedThread(uint8_t scid) {
  for (uint32_t waited = 0; ScidState(scid) == SCID_FINISHED; waited += FINISHED_THREAD_POLL_MS) {
    if (waited >= FINISHED_THREAD_WAIT_MS) return false;
    rtos_delay_ms(FINISHED_THREAD_POLL_MS);
  }
  return true;
}

}  // namespace

void SocketOpenStart(uint8_t scid, bool tcp, bool server, char tls, net_address remote_address, uint16_t remote_port,
                     uint16_t local_port, uint8_t data_mode) {
  if (scid >= SOCKET_SLOT_COUNT) return;
  {
    std::unique_lock<std::mutex> hold(socket_open_mutex);
    socket_open_taken.wait(hold, [] { return !socket_open_pending; });
    socket_open_request_record = {scid, tcp, server, tls, remote_address, remote_port, local_port, data_mode};
    socket_open_pending = true;
  }
  int result = WaitForFinishedThread(scid) ? RTOS_SUCCESS : RTOS_ERROR;
  if (result == RTOS_SUCCESS) {
    SetScidState(scid, SCID_OPENING);
    char name[12];
    std::snprintf(name, sizeof name, "Socket-%d", scid);
    result = wiced_rtos_create_thread(&socket_threads[scid], SOCKET_THREAD_PRIORITY, name, SocketProcess,
                                      static_cast<uint32_t>(socket_stack_kb.load()) * 1024u, 0);
  }
  if (result != RTOS_SUCCESS) {
    PrintError("wiced_rtos_create_thread : SocketOpenProcess error %d (rebooting?)", result);
    // Nothing will take the request: release it for the next open.
    if (ScidState(scid) == SCID_OPENING) SetScidState(scid, SCID_FREE);
    {
      std::lock_guard<std::mutex> hold(socket_open_mutex);
      socket_open_pending = false;
    }
    socket_open_taken.notify_all();
    return;
  }
  rtos_delay_ms(OPEN_SETTLE_MS);
}
