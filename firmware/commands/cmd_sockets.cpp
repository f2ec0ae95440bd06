// "+SCON=" (store socket settings and open a socket), "+SMGMT=" (list and
// close sockets) and "+SDATA" (back to data mode).
#include <cstdio>
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/serial_core.h"
#include "firmware/sockets/data_mode.h"
#include "firmware/sockets/received_data.h"
#include "firmware/sockets/socket_table.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/net/address_text.h"

namespace {

constexpr uint32_t PORT_MAX = 65535;

// One "+SCON=" request as read from its fields.
struct scon_request {
  // Two characters and the terminator; KVCmd_SCON passes 2 as the limit to TakeUpperField to
  // match. The socket type below has 3 and the terminator.
  char open_type[3];
  char socket_type[4];
  uint8_t remote_ip[4];
  // The parsed flags keep a field that was missing or malformed apart from one given as 0, since
  // both leave 0 in the value. CheckSconRequest needs this for the optional remote of a UDP
  // server.
  bool remote_ip_parsed;
  uint32_t remote_port;
  bool remote_port_parsed;
  uint32_t local_port;
  bool local_port_parsed;
  uint8_t data_mode;
};

bool InPortRange(uint32_t port) { return port >= 1 && port <= PORT_MAX; }

// Copies an upper-cased field of at most max characters; false when it is
// missing or longer.
bool TakeUpperField(const char* field, char* out, size_t max) {
  if (field == nullptr || std::strlen(field) > max) return false;
  // The terminator is copied as well, so out must have room for max + 1 bytes.
  std::memcpy(out, field, std::strlen(field) + 1);
  StrToUpper(out);
  return true;
}

bool IsOpenType(const char* text) {
  return std::strcmp(text, "SO") == 0 || std::strcmp(text, "S") == 0 || std::strcmp(text, "O") == 0;
}

bool IsSocketType(const char* text) {
  // A shorter text is handled by the order of the tests: "T" fails at its terminator in text[1],
  // and text[2] is not read. With the limit of 3 characters this leaves eight types, from "TSN" to
  // "UCS".
  return (text[0] == 'T' || text[0] == 'U') && (text[1] == 'S' || text[1] == 'C') && (text[2] == 'N' || text[2] == 'S');
}

uint32_t Ipv4Value(const uint8_t (&octets)[4]) {
  return (static_cast<uint32_t>(octets[0]) << 24) | (static_cast<uint32_t>(octets[1]) << 16) |
         (static_cast<uint32_t>(octets[2]) << 8) | octets[3];
}

// Checks 2 to 9 of "+SCON=" that need no slot but the local ports; the
// request's remote is cleared where the socket type ignores it.
int CheckSconRequest(scon_request& r, const socket_slot (&slots)[SOCKET_SLOT_COUNT]) {
  // A local port of 0 means none was chosen, so it cannot clash with a slot. A server that gives 0
  // is refused further down.
  if (r.local_port != 0) {
    for (const socket_slot& slot : slots) {
      if (slot.socket != nullptr && slot.local_port == r.local_port) return RESULT_INVALID_INPUT;
    }
  }
  if (DataModeSocketFlag() != 0) return RESULT_MODE_STATUS;
  // Only "O" and "SO" need the link, as both contain an "O"; with "S" the settings can be stored
  // while Wi-Fi is down.
  if (IsWifiLinkUp() == 0 && std::strchr(r.open_type, 'O') != nullptr) return RESULT_WIFI_STATUS;

  const bool tcp = r.socket_type[0] == 'T';
  const bool server = r.socket_type[1] == 'S';
  if (server && !(r.local_port_parsed && InPortRange(r.local_port))) return RESULT_INVALID_INPUT;
  // A TCP server waits for its peers, so a remote is ignored even when malformed, and zeros are
  // stored in its place.
  if (tcp && server) {
    std::memset(r.remote_ip, 0, sizeof r.remote_ip);
    r.remote_port = 0;
    return RESULT_OK;
  }
  if (!server) {
    // A client may leave its local port out or give 0, but its remote address and port must both
    // be valid.
    if (r.local_port > PORT_MAX) return RESULT_INVALID_INPUT;
    if (!(r.remote_port_parsed && InPortRange(r.remote_port)) || !r.remote_ip_parsed) return RESULT_INVALID_INPUT;
    return RESULT_OK;
  }
  // UDP server: a remote is optional, but one that is given must be whole
  // and not already served by another slot.
  if (!r.remote_port_parsed) {
    // An address without a port is half a remote and is refused; with neither given, the remote is
    // stored as zeros.
    if (r.remote_ip_parsed) return RESULT_INVALID_INPUT;
    std::memset(r.remote_ip, 0, sizeof r.remote_ip);
    r.remote_port = 0;
    return RESULT_OK;
  }
  if (!r.remote_ip_parsed || !InPortRange(r.remote_port)) return RESULT_INVALID_INPUT;
  const uint32_t remote = Ipv4Value(r.remote_ip);
  for (const socket_slot& slot : slots) {
    if (slot.socket != nullptr && slot.remote_address.ip_version == NET_IPV4 &&
        NetAddressToIpv4(slot.remote_address) == remote && slot.remote_port == r.remote_port) {
      return RESULT_INVALID_INPUT;
    }
  }
  return RESULT_OK;
}

// Expects a request that passed CheckSconRequest: both ports are then at most 65535, so the casts
// to 16 bits lose nothing.
void StoreSconSettings(const scon_request& r) {
  record_guard hold;
  ConfigTextSet(g_app_config.scon_open_type, r.open_type);
  ConfigTextSet(g_app_config.scon_socket_type, r.socket_type);
  // ipv4_to_text writes straight into the record's field, so the build stops if the field's size
  // ever differs from the text's.
  static_assert(sizeof g_app_config.scon_remote_ip == IPV4_TEXT_SIZE);
  ipv4_to_text(g_app_config.scon_remote_ip, ipv4_from_octets(r.remote_ip));
  g_app_config.scon_remote_port = static_cast<uint16_t>(r.remote_port);
  g_app_config.scon_local_port = static_cast<uint16_t>(r.local_port);
  g_app_config.scon_data_mode = r.data_mode;
}

// Steps 12 to 16: the socket is opened from the stored settings.
int OpenStoredRequest(const scon_request& r, const socket_slot (&slots)[SOCKET_SLOT_COUNT]) {
  bool any_in_use = false;
  bool tls_in_use = false;
  for (const socket_slot& slot : slots) {
    if (slot.socket == nullptr) continue;
    any_in_use = true;
    tls_in_use = tls_in_use || slot.tls == SOCKET_TLS;
  }
  // A socket with data mode 1 can be opened only while no other socket is in use.
  if (r.data_mode == 1 && any_in_use) return RESULT_INVALID_INPUT;
  // A TLS socket is always the only socket.
  const char tls = r.socket_type[2];
  if (tls == SOCKET_TLS && any_in_use) return RESULT_INVALID_INPUT;
  // The other half of the TLS rule: the test above keeps TLS from joining any socket, this one
  // keeps a plain socket from joining a TLS one.
  if (tls == SOCKET_PLAIN && tls_in_use) return RESULT_INVALID_INPUT;
  const net_address remote = NetAddressIpv4(Ipv4TextToU32(g_app_config.scon_remote_ip));
  const uint8_t scid = FindFreeScid();
  if (scid == NO_FREE_SCID) return RESULT_INVALID_SCID;
  // The type's letters become the arguments: "TCS" passes true for TCP, false for server and 'S'
  // for TLS.
  SocketOpenStart(scid, r.socket_type[0] == 'T', r.socket_type[1] == 'S', tls, remote, g_app_config.scon_remote_port,
                  g_app_config.scon_local_port, r.data_mode);
  return RESULT_OK;
}

// "0/TCN/192.168.12.2:5000/30001/1"
void PrintSocketLine(uint8_t scid, const socket_slot& slot) {
  // One byte more than an address text, for the colon. It stays empty for a slot without an IPv4
  // remote, so such a line can read "1/TSN/0/5000/0".
  char remote[IPV4_TEXT_SIZE + 1] = "";
  if (slot.remote_address.ip_version == NET_IPV4) {
    char address[IPV4_TEXT_SIZE];
    std::snprintf(remote, sizeof remote, "%s:", Ipv4ToText(address, slot.remote_address));
  }
  PrintReply("%d/%c%c%c/%s%d/%d/%d\r\n", scid, slot.protocol == SOCKET_PROTOCOL_UDP ? 'U' : 'T',
             slot.role == SOCKET_ROLE_SERVER ? 'S' : 'C', slot.tls == SOCKET_TLS ? 'S' : 'N', remote, slot.remote_port,
             slot.local_port, slot.data_mode);
}

void PrintSocketList() {
  // The count and the lines come from one snapshot, so they agree even if a socket closes during
  // the printing.
  socket_slot slots[SOCKET_SLOT_COUNT];
  SocketTableSnapshot(slots);
  int in_use = 0;
  for (const socket_slot& slot : slots) in_use += slot.socket != nullptr ? 1 : 0;
  PrintReply("Number of Sockets : %d (SCID/Mode/Remote/Local/DataMode)\r\n", in_use);
  for (uint8_t scid = 0; scid < SOCKET_SLOT_COUNT; ++scid) {
    if (slots[scid].socket != nullptr) PrintSocketLine(scid, slots[scid]);
  }
}

}  // namespace

// The fields are parsed, checked against a snapshot of the slots, stored, and only then used to
// open a socket. A request refused by the checks leaves the stored settings alone.
int KVCmd_SCON(char* args) {
  if (IsQuery(args)) {
    PrintReply("%s,%s,%s,%d,%d,%d\r\n", g_app_config.scon_open_type, g_app_config.scon_socket_type,
               g_app_config.scon_remote_ip, g_app_config.scon_remote_port, g_app_config.scon_local_port,
               g_app_config.scon_data_mode);
    return RESULT_OK;
  }
  char* cursor = args;
  scon_request r{};
  if (!TakeUpperField(NextParam(&cursor), r.open_type, 2) || !IsOpenType(r.open_type)) return RESULT_INVALID_INPUT;
  if (!TakeUpperField(NextParam(&cursor), r.socket_type, 3) || !IsSocketType(r.socket_type)) {
    return RESULT_INVALID_INPUT;
  }
  const char* remote_ip = NextParam(&cursor);
  const char* remote_port = NextParam(&cursor);
  const char* local_port = NextParam(&cursor);
  const char* data_mode = NextParam(&cursor);
  r.remote_ip_parsed = remote_ip != nullptr && ParseIpv4(remote_ip, r.remote_ip) == RESULT_OK;
  // Cleared so that nothing a failed parse may have written can reach the record.
  if (!r.remote_ip_parsed) std::memset(r.remote_ip, 0, sizeof r.remote_ip);
  // ParseDecimal takes a missing field as 0, so the null test is what marks the port as not given.
  r.remote_port_parsed = remote_port != nullptr && ParseDecimal(remote_port, &r.remote_port) == RESULT_OK;
  if (!r.remote_port_parsed) r.remote_port = 0;
  r.local_port_parsed = local_port != nullptr && ParseDecimal(local_port, &r.local_port) == RESULT_OK;
  if (!r.local_port_parsed) r.local_port = 0;
  // A missing data mode keeps the 0 from the initialisation of r.
  if (data_mode != nullptr && ParseBool(data_mode, &r.data_mode) != RESULT_OK) return RESULT_INVALID_INPUT;

  socket_slot slots[SOCKET_SLOT_COUNT];
  SocketTableSnapshot(slots);
  const int checked = CheckSconRequest(r, slots);
  if (checked != RESULT_OK) return checked;
  // Stored before the opening is tried, so the new settings remain even when OpenStoredRequest
  // refuses, for example because no slot is free.
  StoreSconSettings(r);
  if (std::strcmp(r.open_type, "S") == 0) return RESULT_OK;
  return OpenStoredRequest(r, slots);
}

int KVCmd_SMGMT(char* args) {
  if (IsQuery(args)) {
    PrintSocketList();
    return RESULT_OK;
  }
  char* cursor = args;
  char* field = NextParam(&cursor);
  // Without an argument the command answers RESULT_OK and closes nothing.
  if (field == nullptr) return RESULT_OK;
  StrToUpper(field);
  if (std::strcmp(field, "ALL") == 0) {
    for (uint8_t scid = 0; scid < SOCKET_SLOT_COUNT; ++scid) SocketSlotRequestClose(scid);
    CloseAllSockets();
    return RESULT_OK;
  }
  uint32_t scid = 0;
  // Text that is not a number gives RESULT_INVALID_SCID; a number that is out of range or names an
  // unused slot gives RESULT_INVALID_INPUT.
  if (ParseDecimal(field, &scid) != RESULT_OK) return RESULT_INVALID_SCID;
  // The range is tested before the cast to one byte, where 256 would become slot 0.
  if (scid >= SOCKET_SLOT_COUNT || !IsScidInUse(static_cast<uint8_t>(scid))) return RESULT_INVALID_INPUT;
  SocketSlotRequestClose(static_cast<uint8_t>(scid));
  KVNetwork_CloseSCList(static_cast<uint8_t>(scid));
  return RESULT_OK;
}

int KVCmd_SDATA(char*) {
  if (DataModeSocketFlag() == 0) return RESULT_MODE_STATUS;
  // A TCP server may go back to data mode while its slot is not in use. Comparing two characters
  // covers both "TSN" and "TSS".
  if (!IsScidInUse(DataModeScid()) && std::strncmp(g_app_config.scon_socket_type, "TS", 2) != 0) {
    return RESULT_ERROR;
  }
  SetSerialMode(SERIAL_MODE_DATA);
  DataModeLedOn();
  return RESULT_OK;
}

// Builds a "+SCON=" line from the record and runs it through KVCmd_SCON, so a stored socket passes
// the same checks as a typed one. It does nothing when a socket is already in use, and a stored
// open type of "O" matches neither branch.
void AutoOpenStoredSocket(uint16_t) {
  if (AnySocketInUse()) return;
  char line[128];
  const char* type = g_app_config.scon_socket_type;
  if (std::strcmp(g_app_config.scon_open_type, "SO") == 0) {
    std::snprintf(line, sizeof line, "SO,%s,%s,%d,%d,%d", type, g_app_config.scon_remote_ip,
                  g_app_config.scon_remote_port, g_app_config.scon_local_port, g_app_config.scon_data_mode);
    KVCmd_SCON(line);
  } else if (std::strcmp(g_app_config.scon_open_type, "S") == 0) {
    const bool udp_server = (type[0] == 'U' || type[0] == 'u') && (type[1] == 'S' || type[1] == 's');
    if (udp_server) {
      // The remote's fields are left blank, as in "O,USN,,,5000,0", so that they count as not
      // given. A remote port written as 0 would count as given and be refused by InPortRange.
      std::snprintf(line, sizeof line, "O,%s,,,%d,%d", type, g_app_config.scon_local_port, g_app_config.scon_data_mode);
    } else {
      std::snprintf(line, sizeof line, "O,%s,%s,%d,%d,%d", type, g_app_config.scon_remote_ip,
                    g_app_config.scon_remote_port, g_app_config.scon_local_port, g_app_config.scon_data_mode);
    }
    KVCmd_SCON(line);
    // "+SCON=" stored the open type it ran.
    record_guard hold;
    // Put back to "S" because the line above ran as "O"; left at "O", the next call would find no
    // branch for it and open nothing.
    ConfigTextSet(g_app_config.scon_open_type, "S");
  }
}
