// "+MAIRCMD=": the air command's settings in RAM, and the daemon started at
// once with the open type "O".
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/air_command_hooks.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/wifi/wifi_link.h"

namespace {

constexpr uint32_t PORT_MAX = 65535;

bool OneOf(const char* text, const char* a, const char* b) {
  return std::strcmp(text, a) == 0 || std::strcmp(text, b) == 0;
}

int PrintAirCommandSettings() {
  record_guard hold;
  const char protocol = g_app_config.aircmd_protocol;
  char open_type[sizeof g_app_config.aircmd_open_type + 1] = {};
  std::memcpy(open_type, g_app_config.aircmd_open_type, sizeof g_app_config.aircmd_open_type);
  // A fresh record has no protocol yet: it shows as an empty field.
  PrintReply("%s,%.*s,%d,%d\r\n", open_type, protocol != '\0' ? 1 : 0, &protocol, g_app_config.aircmd_port,
             g_app_config.aircmd_option);
  return RESULT_OK;
}

}  // namespace

int KVCmd_MAIRCMD(char* args) {
  if (std::strcmp(args, "?") == 0) return PrintAirCommandSettings();
  char* cursor = args;
  char* open_type = NextParam(&cursor);
  if (open_type == nullptr || std::strlen(open_type) > 2) return RESULT_INVALID_INPUT;
  StrToUpper(open_type);
  if (!OneOf(open_type, "S", "O")) return RESULT_INVALID_INPUT;
  const bool start_now = open_type[0] == 'O';
  if (start_now) {
    if (IsWifiLinkUp() != 1) return RESULT_WIFI_STATUS;
    if (AirCommandHooks().daemon_alive()) return RESULT_INVALID_INPUT;
  }
  char* protocol = NextParam(&cursor);
  if (protocol == nullptr || std::strlen(protocol) != 1) return RESULT_INVALID_INPUT;
  StrToUpper(protocol);
  if (!OneOf(protocol, "T", "U")) return RESULT_INVALID_INPUT;
  // A port is a 16-bit number other than 0, never cut to fit; the option
  // keeps its low byte.
  const char* port_field = NextParam(&cursor);
  uint32_t port = 0;
  if (port_field != nullptr && ParseDecimalMax(port_field, PORT_MAX, &port) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (port == 0) return RESULT_INVALID_INPUT;
  const char* option_field = NextParam(&cursor);
  uint32_t option = 0;
  if (option_field != nullptr && ParseHex(option_field, &option) != RESULT_OK) return RESULT_INVALID_INPUT;
  {
    record_guard hold;
    std::memset(g_app_config.aircmd_open_type, 0, sizeof g_app_config.aircmd_open_type);
    g_app_config.aircmd_open_type[0] = open_type[0];
    g_app_config.aircmd_protocol = protocol[0];
    g_app_config.aircmd_port = static_cast<uint16_t>(port);
    g_app_config.aircmd_option = static_cast<uint8_t>(option);
  }
  if (start_now) AirCommandHooks().start_daemon();
  return RESULT_OK;
}
