// "+FPING=" and "+FDNS=": ping and name lookup on the module's network. Both
// can hold the application thread for a long time, so the system monitor is
// told the application is busy meanwhile.
#include <cstdint>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/base/system_monitor.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/net/network_layer.h"
#include "firmware/net/tcp_udp_layer.h"

namespace {

// Fifty pings that each wait out 900 ms take 45 s, longer than the application's 30 s monitor
// delay; hence the busy hold around the loop.
constexpr uint32_t PING_COUNT_MAX = 50;
constexpr uint32_t PING_TIMEOUT_MS = 900;
constexpr uint8_t WIFI_MODE_SOFT_AP = 1;

// The guard covers just this read. The caller asks once before its loop, so all pings of a command
// use the same interface.
uint8_t PingInterface() {
  record_guard hold;
  return g_app_config.wifi_mode == WIFI_MODE_SOFT_AP ? NET_INTERFACE_SOFTAP : NET_INTERFACE_STATION;
}

}  // namespace

int KVCmd_FPING(char* args) {
  char* cursor = args;
  const char* count_field = NextParam(&cursor);
  const char* address_field = NextParam(&cursor);
  uint32_t count = 0;
  // A count that is not a number reads as 0.
  if (ParseDecimal(count_field, &count) != RESULT_OK) count = 0;
  if (count > PING_COUNT_MAX) return RESULT_INVALID_INPUT;
  uint8_t octets[4];
  if (ParseIpv4(address_field, octets) != RESULT_OK) return RESULT_INVALID_INPUT;
  // Comes after the address check, so a count of 0 with a bad address is still refused, while one
  // with a good address succeeds without a ping.
  if (count == 0) return RESULT_OK;

  const net_address address = NetAddressIpv4(Ipv4TextToU32(address_field));
  const uint8_t interface = PingInterface();
  app_busy_hold busy;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t elapsed_ms = 0;
    // A time-out or error is reported on its own line and does not end the loop; the command
    // returns OK even if no ping was answered.
    const int result = net_ping(interface, &address, PING_TIMEOUT_MS, &elapsed_ms);
    if (result == NET_RESULT_SUCCESS) {
      PrintReply("Ping Reply : %3lu ms\r\n", static_cast<unsigned long>(elapsed_ms));
    } else if (result == NET_RESULT_TIMEOUT) {
      PrintReply("Ping timeout\r\n");
    } else {
      PrintReply("Ping error\r\n");
    }
  }
  return RESULT_OK;
}

int KVCmd_FDNS(char* args) {
  char* cursor = args;
  const char* name = NextParam(&cursor);
  const char* timeout_field = NextParam(&cursor);
  uint32_t timeout_ms = 0;
  if (name == nullptr || timeout_field == nullptr || ParseDecimal(timeout_field, &timeout_ms) != RESULT_OK) {
    return RESULT_INVALID_INPUT;
  }
  net_address address{};
  int result;
  {
    // The hold ends with this block, so the application's record is refreshed before the reply is
    // made. The host picks the time-out and no upper limit is set here, so the lookup may outlast
    // the monitor delay.
    app_busy_hold busy;
    result = wiced_hostname_lookup(name, &address, timeout_ms);
  }
  if (result != NET_RESULT_SUCCESS) return RESULT_ERROR;
  const uint32_t value = NetAddressToIpv4(address);
  // The first octet is in the top byte: 0x01020304 prints as 1.2.3.4.
  PrintReply("%u.%u.%u.%u\r\n", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  return RESULT_OK;
}
