// "+SSEND=": a counted block of host bytes sent on one socket, in chunks of
// at most 1400 bytes, each tried up to three times.
#include <cstdint>
#include <cstring>

#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/system_monitor.h"
#include "firmware/commands/at_commands.h"
#include "firmware/serial/host_link.h"
#include "firmware/serial/serial_core.h"
#include "firmware/serial/status_notify.h"
#include "firmware/sockets/data_mode.h"
#include "firmware/sockets/received_data.h"
#include "firmware/sockets/socket_table.h"
#include "platform/net/address_text.h"
#include "platform/rtos/kit_rtos.h"

namespace {

constexpr uint32_t SSEND_CHUNK_MAX = 1400;
constexpr uint32_t SSEND_TIMEOUT_BASE_MS = 10000;
constexpr int SSEND_SEND_ATTEMPTS = 3;
// The rest of an announced block that will not be sent is read away, so it
// never runs as command lines; the host's pause ends it.
constexpr uint32_t SSEND_DISCARD_QUIET_MS = 200;

uint32_t TimeLeft(uint32_t start_ms, uint32_t timeout_ms) {
  const uint32_t spent = rtos_time_ms() - start_ms;
  return spent >= timeout_ms ? 0 : timeout_ms - spent;
}

void DiscardHostBytes(uint32_t count) { HostDiscardBytes(count, SSEND_DISCARD_QUIET_MS); }

// Reads the chunk within the time left; false when it did not all come.
// *taken tells how many bytes of it were read.
bool ReadChunk(uint8_t* chunk, uint32_t length, uint32_t start_ms, uint32_t timeout_ms, uint32_t* taken) {
  *taken = 0;
  while (*taken < length) {
    const uint32_t piece = length - *taken < RX_CHUNK_MAX ? length - *taken : RX_CHUNK_MAX;
    uint32_t got = 0;
    const int read = uart_receive_bytes(HOST_UART, chunk + *taken, piece, TimeLeft(start_ms, timeout_ms), &got);
    *taken += got;
    if (read != HOST_READ_OK) return false;
  }
  return true;
}

// The counted send's socket becomes the data-mode socket: a later "+SDATA"
// goes on with it. Bytes the data mode still holds go first, to the socket
// they were typed for.
void SelectDataModeSocket(uint8_t scid) {
  s2w_tx_guard hold;
  const int earlier = KVS2w_DataBufferTransmit();
  if (earlier != 0) KVS2w_StatusNotify(earlier);
  SetDataModeScid(scid);
}

// One chunk, up to three tries, on the socket's own id; a retry sends only
// the bytes that did not go.
int SendChunk(uint8_t scid, const uint8_t* chunk, uint32_t length, uint32_t start_ms, uint32_t timeout_ms,
              bool* timed_out) {
  s2w_tx_guard hold;
  std::memcpy(s2w_tx_buffer, chunk, length);
  s2w_tx_length = length;
  uint32_t done = 0;
  int result = 0;
  for (int attempt = 1; attempt <= SSEND_SEND_ATTEMPTS; ++attempt) {
    uint32_t sent = 0;
    result = KVNetwork_NetTxCounted(scid, s2w_tx_buffer + done, length - done, &sent);
    done += sent;
    *timed_out = TimeLeft(start_ms, timeout_ms) == 0;
    if (result == 0 || *timed_out) break;
    // A socket that went away will not come back for a retry.
    const bool last = attempt == SSEND_SEND_ATTEMPTS || result == RESULT_INVALID_SCID;
    PrintDebug(last ? "KVCmd_SSEND: DataBufferTransmit fail\r\n" : "KVCmd_SSEND: DataBufferTransmit try again\r\n");
    if (last) break;
  }
  s2w_tx_length = 0;
  return result;
}

int SendBlock(uint8_t scid, uint32_t size, uint32_t timeout_ms) {
  static uint8_t chunk[SSEND_CHUNK_MAX];
  const uint32_t start_ms = rtos_time_ms();
  uint32_t handled = 0;
  while (handled < size) {
    const uint32_t length = size - handled < SSEND_CHUNK_MAX ? size - handled : SSEND_CHUNK_MAX;
    uint32_t taken = 0;
    if (!ReadChunk(chunk, length, start_ms, timeout_ms, &taken)) {
      PrintDebug("KVCmd_SSEND: Timeout\r\n");
      DiscardHostBytes(size - handled - taken);
      return RESULT_ERROR;
    }
    handled += length;
    bool timed_out = false;
    const int result = SendChunk(scid, chunk, length, start_ms, timeout_ms, &timed_out);
    if (timed_out) {
      DiscardHostBytes(size - handled);
      return handled == size ? result : RESULT_ERROR;
    }
    if (result != 0) {
      DiscardHostBytes(size - handled);
      return result;
    }
  }
  return RESULT_OK;
}

}  // namespace

int KVCmd_SSEND(char* args) {
  char* cursor = args;
  const char* scid_field = NextParam(&cursor);
  const char* remote_ip_field = NextParam(&cursor);
  const char* remote_port_field = NextParam(&cursor);
  const char* size_field = NextParam(&cursor);
  const char* timeout_field = NextParam(&cursor);
  uint32_t scid = 0;
  if (scid_field == nullptr || ParseDecimal(scid_field, &scid) != RESULT_OK) return RESULT_INVALID_INPUT;
  socket_slot slot{};
  if (scid >= SOCKET_SLOT_COUNT || !SocketSlotSnapshot(static_cast<uint8_t>(scid), &slot)) {
    return RESULT_INVALID_INPUT;
  }
  uint8_t octets[4] = {0, 0, 0, 0};
  bool remote_ip_taken = false;
  uint32_t remote_port = 0;
  if (slot.protocol == SOCKET_PROTOCOL_UDP) {
    if (remote_ip_field != nullptr && ParseIpv4(remote_ip_field, octets) == RESULT_OK) {
      const net_address address =
          NetAddressIpv4(static_cast<uint32_t>(octets[0]) << 24 | static_cast<uint32_t>(octets[1]) << 16 |
                         static_cast<uint32_t>(octets[2]) << 8 | octets[3]);
      SocketSlotSetUdpRemote(static_cast<uint8_t>(scid), &address, nullptr);
      remote_ip_taken = (octets[0] | octets[1] | octets[2] | octets[3]) != 0;
    }
    if (remote_port_field != nullptr && ParseDecimal(remote_port_field, &remote_port) == RESULT_OK &&
        remote_port != 0 && remote_port <= 0xFFFF) {
      const uint16_t port = static_cast<uint16_t>(remote_port);
      SocketSlotSetUdpRemote(static_cast<uint8_t>(scid), nullptr, &port);
    }
    SocketSlotSnapshot(static_cast<uint8_t>(scid), &slot);
  }
  if ((slot.remote_address.ip_version != NET_IPV4 && slot.remote_address.ip_version != 6) || slot.remote_port == 0) {
    return RESULT_INVALID_INPUT;
  }
  uint32_t size = 0;
  if (size_field == nullptr || ParseDecimal(size_field, &size) != RESULT_OK) return RESULT_INVALID_INPUT;
  SelectDataModeSocket(static_cast<uint8_t>(scid));

  // The prompt repeats the numbers as the host gave them, all 32 bits.
  if (remote_ip_taken) {
    char address_text[IPV4_TEXT_SIZE];
    PrintReply("[%d,%s,%u,%u", static_cast<int>(scid), ipv4_to_text(address_text, ipv4_from_octets(octets)),
               static_cast<unsigned>(remote_port), static_cast<unsigned>(size));
  } else {
    PrintReply("[%d,,,%u", static_cast<int>(scid), static_cast<unsigned>(size));
  }
  // A block this large never ends early because the sum wrapped.
  uint32_t timeout_ms = size > UINT32_MAX - SSEND_TIMEOUT_BASE_MS ? UINT32_MAX : size + SSEND_TIMEOUT_BASE_MS;
  if (timeout_field != nullptr) {
    if (ParseDecimal(timeout_field, &timeout_ms) != RESULT_OK) return RESULT_INVALID_INPUT;
    PrintReply(",%u]\r\n", static_cast<unsigned>(timeout_ms));
  } else {
    PrintReply("]\r\n");
  }

  app_busy_hold busy;
  return SendBlock(static_cast<uint8_t>(scid), size, timeout_ms);
}
