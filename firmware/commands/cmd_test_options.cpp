// "+SOPT1=": development and production test options. Memory options act on
// the module's RAM region only and are not served to air commands; the UART
// and TCP tests block command input until they end.
#include <cstdint>
#include <cstring>

#include "firmware/base/leds.h"
#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/base/system_monitor.h"
#include "firmware/commands/air_command_hooks.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/hex_dump.h"
#include "firmware/commands/tcp_throughput.h"
#include "firmware/config/config_record.h"
#include "firmware/net/network_layer.h"
#include "firmware/serial/serial_core.h"
#include "firmware/sockets/ravio_queue.h"
#include "firmware/sockets/socket_table.h"
#include "firmware/wifi/wps.h"
#include "platform/radio/radio_wps.h"
#include "platform/system/module_memory.h"

namespace {

// What follows the option number on the line: value is read as decimal, hex1 and hex2 as hex.
// Their meaning depends on the option: hex1 is an address for the memory options, a line count for
// the UART send test and the last LED argument for option 45.
struct test_option_args {
  uint32_t value;
  uint32_t hex1;
  uint32_t hex2;
};

constexpr uint32_t ESCAPE_TIME_MIN_MS = 1;
constexpr uint32_t ESCAPE_TIME_MAX_MS = 10000;
// Socket threads are created with stacks in this range: below it a socket
// thread cannot run, above it eight of them do not fit the module's RAM.
constexpr uint16_t SOCKET_STACK_KB_MIN = 1;
constexpr uint16_t SOCKET_STACK_KB_MAX = 16;
constexpr uint8_t SCID_OF_OPTION_44 = 0;

constexpr uint32_t STATIC_TEST_ADDRESS = 0xC0A80C6F;  // 192.168.12.111
constexpr uint32_t STATIC_TEST_NETMASK = 0xFFFFFF00;  // 255.255.255.0
constexpr uint32_t STATIC_TEST_GATEWAY = 0xC0A80C01;  // 192.168.12.1

// These two share the selector of option 62 with the THROUGHPUT_KIND_ values, so all four must
// differ or the switch in RunLinkTest does not compile.
constexpr uint32_t UART_TEST_RECEIVE = 1;
constexpr uint32_t UART_TEST_SEND = 2;
constexpr uint8_t UART_TEST_END_CHAR = 'x';

// Keeps options 11 and 51 in the table as accepted without effect.
int Nothing(const test_option_args&) { return RESULT_OK; }

int SetEscapeTime(const test_option_args& a) {
  // Checked at full width before the cast to 16 bits; cast first, 65537 would pass as 1.
  if (a.value < ESCAPE_TIME_MIN_MS || a.value > ESCAPE_TIME_MAX_MS) return RESULT_INVALID_INPUT;
  record_guard hold;
  g_app_config.escape_time = static_cast<uint16_t>(a.value);
  return RESULT_OK;
}

// The memory options reach the module's RAM region, never anything else,
// and never for a line that came over the network.
int MemoryAllowed(uint32_t address, uint32_t length) {
  // Tested before the address, so a line from the network gets the same RESULT_ERROR whatever
  // address it names.
  if (AirCommandHooks().line_running()) {
    PrintError("KVCmd_SOPT1 : memory options are not served to air commands");
    return RESULT_ERROR;
  }
  if (!module_memory_contains(address, length)) {
    PrintError("KVCmd_SOPT1 : %08x + %u outside the module RAM (%08x, %u bytes)", address, length, MODULE_RAM_BASE,
               MODULE_RAM_SIZE);
    return RESULT_INVALID_INPUT;
  }
  return RESULT_OK;
}

int WriteMemory(const test_option_args& a) {
  // The address is in hex1 and the byte in the low eight bits of hex2, so 1FF writes FF. The
  // decimal value field is not used here, but KVCmd_SOPT1 still demands it.
  const int allowed = MemoryAllowed(a.hex1, 1);
  if (allowed != RESULT_OK) return allowed;
  const uint8_t byte = static_cast<uint8_t>(a.hex2 & 0xFF);
  module_memory_write(a.hex1, &byte, 1);
  return RESULT_OK;
}

int DumpMemory(const test_option_args& a) {
  // hex2 is the length and is read as hex: 100 asks for 256 bytes. The whole span is checked
  // before the first byte is read.
  const int allowed = MemoryAllowed(a.hex1, a.hex2);
  if (allowed != RESULT_OK) return allowed;
  HexDump(a.hex1, static_cast<int32_t>(a.hex2));
  return RESULT_OK;
}

int DumpMemoryCompact(const test_option_args& a) {
  const int allowed = MemoryAllowed(a.hex1, a.hex2);
  if (allowed != RESULT_OK) return allowed;
  HexDumpCompact(a.hex1, a.hex2);
  return RESULT_OK;
}

int SetSocketStack(const test_option_args& a) {
  // Cut to 16 bits before the limits apply: 0 becomes 1, 20 becomes 16, and 65540 is first cut to
  // 4 and then used as 4. The message therefore shows the cut number, not the one typed.
  const uint16_t asked = static_cast<uint16_t>(a.value & 0xFFFF);
  uint16_t used = asked;
  if (used < SOCKET_STACK_KB_MIN) used = SOCKET_STACK_KB_MIN;
  if (used > SOCKET_STACK_KB_MAX) used = SOCKET_STACK_KB_MAX;
  if (used != asked) PrintError("KVCmd_SOPT1 : socket stack %u KB, %u KB used", asked, used);
  // An adjusted size still ends in RESULT_OK; only the message above tells the host that another
  // size is in use.
  socket_stack_kb.store(used);
  return RESULT_OK;
}

int StationUpWithDhcp(const test_option_args&) {
  wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_DHCP_CLIENT, nullptr);
  return RESULT_OK;
}

int StationUpStatic(const test_option_args&) {
  net_ip_settings settings{};
  settings.address = NetAddressIpv4(STATIC_TEST_ADDRESS);
  settings.netmask = NetAddressIpv4(STATIC_TEST_NETMASK);
  settings.gateway = NetAddressIpv4(STATIC_TEST_GATEWAY);
  wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_STATIC, &settings);
  return RESULT_OK;
}

int StationDown(const test_option_args&) {
  net_down(NET_INTERFACE_STATION);
  return RESULT_OK;
}

// The socket of SCID 0 is closed, so its thread cleans up and ends as after
// any close, instead of being killed in the middle of its work.
int EndSocketZero(const test_option_args&) {
  if (KVNetwork_CloseSCList(SCID_OF_OPTION_44) != 0) {
    PrintError("ProcessRavioQueue : wiced_rtos_delete_thread error");
  }
  return RESULT_OK;
}

int SetLeds(const test_option_args& a) {
  // The first argument comes from a decimal field and the last from a hex one, each cut to its low
  // byte: "45,1,A" passes 1 and 10.
  LedIndicate(static_cast<uint8_t>(a.value & 0xFF), 0, 0, 0, 0, static_cast<uint8_t>(a.hex1 & 0xFF));
  return RESULT_OK;
}

int RunWpsOnce(const test_option_args& a) {
  // With no registrar the run lasts the whole walk time.
  app_busy_hold busy;
  // The credential is local and is dropped on return, so this function stores no network from the
  // run.
  wps_credential credential{};
  wps_enrollee(static_cast<uint8_t>(a.value & 0xFF), &wps_device_details, "", &credential, 1);
  return RESULT_OK;
}

void UartReceiveTest() {
  int count = 0;
  uint8_t byte = 0;
  do {
    HostReadBytes(&byte, 1);
    // Counted before the byte is compared, so the closing character is part of the total: "abcx"
    // reports 4.
    ++count;
  } while (byte != UART_TEST_END_CHAR);
  PrintReply("UART Rx : %d \r\n", count);
}

// The line count comes from hex1, so "62,2,A" sends ten lines. With a count of 0 nothing but the
// summary is written.
void UartSendTest(uint32_t lines) {
  uint8_t line[TEST_LINE_LENGTH];
  FillTestLine(line);
  for (uint32_t i = 0; i < lines; ++i) HostWriteBytes(line, TEST_LINE_LENGTH);
  PrintReply("UART Tx : (%d, %d)\r\n", static_cast<int>(lines), static_cast<int>(lines * TEST_LINE_LENGTH));
}

int RunLinkTest(const test_option_args& a) {
  // Held until the chosen test returns, so it covers the whole run and not just its start.
  app_busy_hold busy;
  switch (a.value) {
    case UART_TEST_RECEIVE: UartReceiveTest(); break;
    case UART_TEST_SEND: UartSendTest(a.hex1); break;
    case THROUGHPUT_KIND_RECEIVE: TcpThroughputTestServer(THROUGHPUT_KIND_RECEIVE); break;
    case THROUGHPUT_KIND_SEND: TcpThroughputTestServer(THROUGHPUT_KIND_SEND); break;
    default: break;
  }
  return RESULT_OK;
}

// Each option has the same signature, which lets KVCmd_SOPT1 call it without knowing which fields
// it uses. A new option needs a function of this form and a row in the table.
struct test_option_row {
  uint32_t option;
  int (*run)(const test_option_args& args);
};

// Searched from the front and the first match runs, so an option number must appear once only.
constexpr test_option_row test_option_table[] = {
    {10, SetEscapeTime},  {11, Nothing},           {31, WriteMemory},     {32, DumpMemory},  {33, DumpMemoryCompact},
    {35, SetSocketStack}, {41, StationUpWithDhcp}, {42, StationUpStatic}, {43, StationDown}, {44, EndSocketZero},
    {45, SetLeds},        {51, Nothing},           {61, RunWpsOnce},      {62, RunLinkTest},
};

// A missing field and one that does not parse both give 0, so options that ignore the hex fields
// are not refused because of them. A memory option without an address thus asks for address 0,
// which MemoryAllowed then judges.
uint32_t OptionalHex(const char* field) {
  uint32_t value = 0;
  if (field == nullptr || ParseHex(field, &value) != RESULT_OK) return 0;
  return value;
}

}  // namespace

int KVCmd_SOPT1(char* args) {
  char* cursor = args;
  const char* option_field = NextParam(&cursor);
  const char* value_field = NextParam(&cursor);
  const char* hex1_field = NextParam(&cursor);
  const char* hex2_field = NextParam(&cursor);
  uint32_t option = 0;
  test_option_args a{};
  if (option_field == nullptr || ParseDecimal(option_field, &option) != RESULT_OK) return RESULT_INVALID_INPUT;
  // The value is required even for options that do not read it: "41" alone is refused, while
  // "41,0" brings the station up.
  if (value_field == nullptr || ParseDecimal(value_field, &a.value) != RESULT_OK) return RESULT_INVALID_INPUT;
  a.hex1 = OptionalHex(hex1_field);
  a.hex2 = OptionalHex(hex2_field);
  for (const test_option_row& row : test_option_table) {
    if (row.option == option) return row.run(a);
  }
  // A number without a row is accepted and does nothing, the same answer as for the rows that run
  // Nothing.
  return RESULT_OK;
}
