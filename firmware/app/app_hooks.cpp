/*
 * Holds the callbacks that lower layers call back into and registers them in one step. Each
 * callback works on the live record or runs an AT command handler with a text built here, so an
 * internal request takes the same path as a typed command. Registration has to precede the events
 * that use the callbacks, which is why application_start makes it its first call.
 */
#include "firmware/app/app_hooks.h"

#include <cstdint>
#include <cstdio>

#include "firmware/app/air_command.h"
#include "firmware/app/command_dispatch.h"
#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/base/system_reboot.h"
#include "firmware/commands/air_command_hooks.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/net/network_layer.h"
#include "firmware/serial/host_link.h"
#include "firmware/serial/serial_core.h"
#include "firmware/serial/status_notify.h"
#include "firmware/sockets/data_mode.h"
#include "firmware/wifi/wifi_link.h"
#include "firmware/wifi/wifi_radio_settings.h"
#include "platform/net/address_text.h"

namespace {

void PrintAddressLine(const char* label, uint32_t address) {
  char text[IPV4_TEXT_SIZE];
  PrintInfo("  %s: %s\r\n", label, ipv4_to_text(text, address));
}

// The interface's address and gateway after a link-up event; a station also
// gets its RF interference mode again.
void PrintLinkUpAddresses() {
  const uint8_t wifi_mode = g_app_config.wifi_mode;
  // Only modes 0 (station) and 1 (soft-AP) go on; with another value nothing is printed and no RF
  // mode is applied.
  if (wifi_mode != 0 && wifi_mode != 1) return;
  const uint8_t interface = wifi_mode == 0 ? NET_INTERFACE_STATION : NET_INTERFACE_SOFTAP;
  // Compared with the character '1', not the number. It gates only the printing, so a station gets
  // its RF mode with the lines switched off too.
  if (g_app_config.event_format[9] == '1') {
    PrintAddressLine("IP Addr    ", net_interface_ipv4_address(interface));
    PrintAddressLine("Gateway    ", net_interface_gateway(interface));
  }
  if (wifi_mode == 0) ApplyStoredRfMode();
}

// Saves the link the first input came by and restarts the module.
void AutoSelectHostInterface(uint8_t link) {
  char arguments[16];
  // Link 1 with SPI mode 0 becomes "1,0", the argument text as the handler would get it from a
  // command line.
  std::snprintf(arguments, sizeof arguments, "%d,%d", link, g_app_config.spi_mode);
  KVCmd_MSPI(arguments);
}

void LeaveDataMode() {
  SetSerialMode(SERIAL_MODE_COMMAND);
  SetGpio12High();
  S2wTxDiscard();
}

// Static storage keeps this table valid after RegisterAppHooks has returned, as only its address
// is handed over.
constexpr air_command_hooks AIR_COMMAND_HOOKS{AirCmdDaemonAlive, StartAirCmdDaemon, AirCommandLineRunning};

}  // namespace

void RegisterAppHooks() {
  SetAirCommandHooks(&AIR_COMMAND_HOOKS);
  SetStatusNotifyHooks({PrintLinkUpAddresses, LeaveDataMode});
  SetRebootCleanup(CloseAllAndLeaveNetwork);
  SetHostInterfaceChooser(AutoSelectHostInterface);
  SetLinkDownHook(StopWebServer);
}
