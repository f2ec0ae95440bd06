// The air command daemon "RavioAirCommandTask": one UDP port or one TCP
// connection at a time on the module's active interface.
#include "firmware/app/air_command.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "firmware/app/air_capture.h"
#include "firmware/app/air_command_internal.h"
#include "firmware/base/messages.h"
#include "firmware/config/config_record.h"
#include "firmware/net/network_layer.h"
#include "firmware/net/tcp_udp_layer.h"
#include "platform/rtos/kit_rtos.h"

namespace {

constexpr uint8_t CHAR_CR = 13;
// Receives wait in slices, so a lost interface is seen between them.
constexpr uint32_t AIR_RECEIVE_SLICE_MS = 1000;

// Outlives the thread it describes: a non-null impl tells StartAirCmdDaemon that an earlier
// thread's record still has to be deleted.
wiced_thread_t air_daemon_thread;

// One socket's settings, copied under the record guard. A change to the record while the socket is
// open takes effect when ServeSocket opens the next one.
struct air_settings {
  char open_type[3];
  char protocol;
  uint16_t port;
  uint8_t option;
  uint8_t interface;
};

air_settings ReadSettings() {
  air_settings s{};
  record_guard hold;
  std::memcpy(s.open_type, g_app_config.aircmd_open_type, sizeof s.open_type);
  // Three bytes are copied whether or not one is a NUL; the forced one bounds the %s in the start
  // message to two characters.
  s.open_type[sizeof s.open_type - 1] = '\0';
  // A record stored by an older "+MAIRCMD=" may hold the protocol as typed.
  s.protocol = static_cast<char>(std::toupper(static_cast<unsigned char>(g_app_config.aircmd_protocol)));
  s.port = g_app_config.aircmd_port;
  s.option = g_app_config.aircmd_option;
  s.interface = g_app_config.wifi_mode == 1 ? NET_INTERFACE_SOFTAP : NET_INTERFACE_STATION;
  return s;
}

// The daemon's socket of either kind.
struct air_socket {
  bool tcp = false;
  wiced_tcp_socket_t tcp_socket{};
  wiced_udp_socket_t udp_socket{};

  int Create(const air_settings& s) {
    // Any protocol letter other than 'T' gives UDP. UDP gets its port here, TCP only when
    // AcceptClient listens.
    tcp = s.protocol == 'T';
    return tcp ? net_tcp_create_socket(&tcp_socket, s.interface)
               : wiced_udp_create_socket(&udp_socket, s.port, s.interface);
  }
  // There is no destructor, so every way out of ServeSocket after a successful Create must get
  // here once, directly or through AcceptClient or EndTcpConnection.
  void Delete() {
    if (tcp) {
      net_tcp_delete_socket(&tcp_socket);
    } else {
      net_udp_delete_socket(&udp_socket);
    }
  }
};

struct air_peer {
  bool known = false;
  uint32_t address = 0;
  uint16_t port = 0;
};

// How serving one socket ended: open the next one, or end the thread.
enum class serve_end { reopen, end_thread };

// The interface's address and netmask are read anew for each packet, so an address change applies
// from the next packet on.
bool PeerInInterfaceSubnet(const air_peer& peer, uint8_t interface) {
  return peer.known &&
         AirCommandPeerInSubnet(peer.address, net_interface_ipv4_address(interface), net_interface_netmask(interface));
}

// Listens and takes one client. False (socket deleted) on failure.
bool AcceptClient(air_socket& socket, const air_settings& s, air_peer* peer) {
  if (net_tcp_listen(&socket.tcp_socket, s.port) != NET_RESULT_SUCCESS) {
    PrintAirDebug("AirCmdDaemonProcess : listen error %d\r\n", s.port);
    socket.Delete();
    return false;
  }
  int accepted;
  // A time-out only means that no client has come yet; the daemon stays here until one connects or
  // accept fails.
  do {
    accepted = net_tcp_accept(&socket.tcp_socket);
  } while (accepted == NET_RESULT_TIMEOUT);
  if (accepted != NET_RESULT_SUCCESS) {
    PrintAirDebug("AirCmdDaemonProcess : accept error %d, %d\r\n", accepted, s.port);
    socket.Delete();
    return false;
  }
  uint32_t address = 0, port = 0;
  if (nx_tcp_socket_peer_info_get(&socket.tcp_socket, &address, &port) != NET_RESULT_SUCCESS) {
    PrintAirDebug("AirCmdDaemonProcess : nx_tcp_socket_peer_info_get error\r\n");
    // The connection is kept, but peer.known stays false, so PeerInInterfaceSubnet turns down each
    // packet that arrives on it.
    return true;
  }
  *peer = {true, address, static_cast<uint16_t>(port)};
  return true;
}

void EndTcpConnection(air_socket& socket, int result, const air_peer& peer) {
  PrintAirDebug("AirCmdDaemonProcess : Disconnect (%d) %u.%u.%u.%u:%d\r\n", result, peer.address >> 24,
                (peer.address >> 16) & 0xFF, (peer.address >> 8) & 0xFF, peer.address & 0xFF, peer.port);
  net_tcp_disconnect(&socket.tcp_socket);
  socket.Delete();
}

// The lines of one packet run by the main loop; the reply it printed, or
// what was captured when the wait ran out. After a time-out the queued
// event keeps its blocks and *blocks becomes a fresh pair for the next
// packet; false when there is no memory for it.
bool RunOnMainLoop(air_blocks_ptr* blocks, const char** reply) {
  // On success *reply points into the blocks that *blocks then holds, so it is valid only until
  // those are replaced or reused for the next packet.
  AirCommandPost(*blocks);
  if (AirCommandWaitDone(**blocks, AIR_COMMAND_WAIT_MS)) {
    *reply = (*blocks)->reply;
    return true;
  }
  // The main loop may still be reading the old text and writing the old reply, so those blocks
  // can't take another packet. On failure *blocks is left unchanged.
  air_blocks_ptr fresh = AirBlocksCreate();
  if (!fresh) return false;
  AirCommandReplySoFar(**blocks, fresh->reply);
  *blocks = fresh;
  *reply = fresh->reply;
  return true;
}

// UDP: the reply in one datagram to the packet's sender.
bool SendUdpReply(air_socket& socket, const air_peer& peer, const char* reply, uint16_t length) {
  wiced_packet_t* packet = nullptr;
  uint8_t* data = nullptr;
  uint16_t room = 0;
  const int created = wiced_packet_create_udp(&socket.udp_socket, length, &packet, &data, &room);
  if (created != NET_RESULT_SUCCESS) {
    PrintAirDebug("AirCmdDaemonProcess : wiced_packet_create_udp error (%d)\r\n", created);
    return false;
  }
  if (room < length) {
    // The datagram is sent whole: the header room before the data is used.
    data -= length - room;
    // With length 1459 and room 1400, data moves back 59 bytes; the packet's start has to follow,
    // or those bytes would lie outside the payload.
    net_packet_set_data_start(packet, data);
  }
  std::memcpy(data, reply, length);
  net_packet_set_data_end(packet, data + length);
  const net_address to = NetAddressIpv4(peer.address);
  if (wiced_udp_send(&socket.udp_socket, &to, peer.port, packet) != NET_RESULT_SUCCESS) {
    PrintAirDebug("AirCmdDaemonProcess : wiced_udp_send error\r\n");
    // After a failed send the packet still has to be deleted here; after a successful one this
    // function no longer touches it.
    net_packet_delete(packet);
    return false;
  }
  return true;
}

// One packet, TCP or UDP: 0 received, else the failure.
int ReceivePacket(air_socket& socket, wiced_packet_t** packet) {
  for (;;) {
    const int result = socket.tcp ? net_tcp_receive(&socket.tcp_socket, packet, AIR_RECEIVE_SLICE_MS)
                                  : wiced_udp_receive(&socket.udp_socket, packet, AIR_RECEIVE_SLICE_MS);
    if (result != NET_RESULT_TIMEOUT) return result;
    // A UDP socket just waits for the next slice. A TCP socket whose connection is gone returns
    // the time-out itself as the failure, which ends the connection in ServeSocket.
    if (socket.tcp && !net_tcp_is_connected(&socket.tcp_socket)) return result;
  }
}

// Serves one socket from its settings to its deletion: each packet is received, checked, copied,
// run on the main loop and answered before the next is taken. A failed receive or send asks for a
// reopen, which reads the settings again; failed setup or lack of memory ends the thread.
serve_end ServeSocket() {
  const air_settings s = ReadSettings();
  air_socket socket;
  const int created = socket.Create(s);
  PrintAirDebug("AirCmdDaemonProcess : start(%s,%c,%d,%02x)\r\n", s.open_type, s.protocol, s.port, s.option);
  if (created != NET_RESULT_SUCCESS) {
    PrintAirDebug("AirCmdDaemonProcess : wiced_udp_create_socket failed (%d)\r\n", created);
    return serve_end::end_thread;
  }
  air_blocks_ptr blocks = AirBlocksCreate();
  if (!blocks) {
    PrintAirDebug("AirCmdDaemonProcess : memory allocation error\r\n");
    socket.Delete();
    return serve_end::end_thread;
  }
  air_peer peer;
  if (socket.tcp && !AcceptClient(socket, s, &peer)) return serve_end::end_thread;

  for (;;) {
    // Also reached after a rejected packet, and replaces the done status that RunAirCommand leaves
    // behind.
    AirDaemonSetStatus(AIR_STATUS_WAITING);
    wiced_packet_t* packet = nullptr;
    const int received = ReceivePacket(socket, &packet);
    if (received != NET_RESULT_SUCCESS) {
      if (socket.tcp) {
        EndTcpConnection(socket, received, peer);
      } else {
        PrintAirDebug("AirCmdDaemonProcess : wiced_udp_receive error (%d)\r\n", received);
        socket.Delete();
      }
      return serve_end::reopen;
    }
    // Each datagram may have another sender, so the peer is replaced every time; a TCP peer stays
    // as accepted.
    if (!socket.tcp) {
      net_address from{};
      net_udp_packet_get_info(packet, &from, &peer.port);
      peer = {true, NetAddressToIpv4(from), peer.port};
    }
    uint8_t* data = nullptr;
    uint16_t fragment = 0, length = 0;
    net_packet_get_data(packet, 0, &data, &fragment, &length);
    size_t text_length = 0;
    const uint8_t* text = data != nullptr ? AirCommandText(data, fragment, &text_length) : nullptr;
    // A rejected packet gets no reply and leaves the socket open.
    if (!PeerInInterfaceSubnet(peer, s.interface) || text == nullptr) {
      PrintAirDebug("AirCmdDaemonProcess : rx invalid data(%d) \r\n", length);
      net_packet_delete(packet);
      continue;
    }
    // The text points into the packet, so it must be copied before the packet is deleted.
    // AirCommandText limits it to 1459 bytes, which leaves room for the NUL.
    std::memcpy(blocks->command_text, text, text_length);
    blocks->command_text[text_length] = '\0';
    net_packet_delete(packet);

    const char* reply = nullptr;
    if (!RunOnMainLoop(&blocks, &reply)) {
      PrintAirDebug("AirCmdDaemonProcess : memory allocation error\r\n");
      if (socket.tcp) net_tcp_disconnect(&socket.tcp_socket);
      socket.Delete();
      return serve_end::end_thread;
    }
    const uint16_t reply_length = static_cast<uint16_t>(strnlen(reply, AIR_COMMAND_BLOCK_SIZE - 1));
    // Zero means the lines printed nothing, or the wait ran out before they started. It is only
    // logged; the send still follows.
    if (reply_length == 0) PrintAirDebug("AirCmdDaemonProcess : g_aircmd_status error (%d)\r\n", reply_length);
    if (socket.tcp) {
      const int sent = wiced_tcp_send_buffer(&socket.tcp_socket, reply, reply_length);
      if (sent != NET_RESULT_SUCCESS) {
        PrintAirDebug("AirCmdDaemonProcess : wiced_tcp_send_buffer error (%d) %d", sent, reply_length);
        EndTcpConnection(socket, sent, peer);
        return serve_end::reopen;
      }
    } else if (!SendUdpReply(socket, peer, reply, reply_length)) {
      socket.Delete();
      return serve_end::reopen;
    }
  }
}

}  // namespace

bool AirCommandPeerInSubnet(uint32_t peer, uint32_t interface_address, uint32_t netmask) {
  // Without this, an interface with no address and a zero netmask would match every peer.
  if (interface_address == 0) return false;
  return (peer & netmask) == (interface_address & netmask);
}

const uint8_t* AirCommandText(const uint8_t* packet, size_t length, size_t* text_length) {
  // With the 15-character prefix, lengths 16 to 1474 pass, so the last byte checked below always
  // belongs to the text. *text_length is set only on success.
  if (length <= AIR_COMMAND_PREFIX_LENGTH || length > AIR_COMMAND_PACKET_MAX) return nullptr;
  if (std::memcmp(packet, AIR_COMMAND_PREFIX, AIR_COMMAND_PREFIX_LENGTH) != 0) return nullptr;
  if (packet[length - 1] != CHAR_CR) return nullptr;
  *text_length = length - AIR_COMMAND_PREFIX_LENGTH;
  // The closing CR stays in the text, because it is what ends the last line for the line
  // collector.
  return packet + AIR_COMMAND_PREFIX_LENGTH;
}

void AirCmdDaemonProcess(uint32_t) {
  while (ServeSocket() == serve_end::reopen) AirDaemonSetStatus(AIR_STATUS_IDLE);
  // Comes last: from here on AirDaemonReserve lets another daemon start.
  AirDaemonEnded();
}

void StartAirCmdDaemon() {
  // Reserving before the thread exists keeps two callers from both creating one.
  if (!AirDaemonReserve()) {
    PrintError("AirCmdDaemonProcess is already running.");
    return;
  }
  // The record of a daemon that ended is cleared before it takes a new one.
  if (air_daemon_thread.impl != nullptr) wiced_rtos_delete_thread(&air_daemon_thread);
  if (wiced_rtos_create_thread(&air_daemon_thread, AIR_COMMAND_THREAD_PRIORITY, "RavioAirCommandTask",
                               AirCmdDaemonProcess, AIR_COMMAND_THREAD_STACK, 0) != RTOS_SUCCESS) {
    PrintError("wiced_rtos_create_thread : AirCmdDaemonProcess error");
    // Gives the reservation back; otherwise every later start would be refused as already running.
    AirDaemonEnded();
  }
}

void StartStoredAirCommand() {
  bool stored_start = false;
  {
    record_guard hold;
    // Only the flag leaves the guarded block, so the daemon is started with the record guard
    // released.
    stored_start = g_app_config.aircmd_open_type[0] == 'S' || g_app_config.aircmd_open_type[1] == 'S';
  }
  if (stored_start) StartAirCmdDaemon();
}

void StartApModeAirCommand() {
  {
    record_guard hold;
    // Clears the second character too, so an 'S' stored there does not survive beside the new 'O'.
    std::memset(g_app_config.aircmd_open_type, 0, sizeof g_app_config.aircmd_open_type);
    g_app_config.aircmd_open_type[0] = 'O';
    g_app_config.aircmd_protocol = 'T';
    g_app_config.aircmd_port = AIR_COMMAND_AP_MODE_PORT;
    g_app_config.aircmd_option = 1;
  }
  // The settings must be in place first, since the new thread reads them at once. If a daemon is
  // already alive, this only prints an error, and that daemon takes them up at its next reopen.
  StartAirCmdDaemon();
}
