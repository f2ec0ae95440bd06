/*
 * Runs on the application thread the work that other threads request through the command queue.
 * DrainCommandQueue takes events one by one, RunCommandEvent finds the action by code in a table,
 * and system events branch once more on their argument in SystemEventHandler. Actions reuse the AT
 * command handlers, passing them small writable texts. StopWebServer and CloseAllAndLeaveNetwork
 * are not in the table; they serve as hooks for link-down and restart.
 */
#include "firmware/app/command_dispatch.h"

#include <cstring>

#include "firmware/app/air_command.h"
#include "firmware/app/ap_mode_launch.h"
#include "firmware/base/messages.h"
#include "firmware/base/system_reboot.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/status_notify.h"
#include "firmware/sockets/socket_table.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/bootloader/bootloader_api.h"

namespace {

// Event 101: the stored socket, then the web server when set to start.
void OnLinkUpEvent(uint16_t) {
  AutoOpenStoredSocket(0);
  bool start_web_server;
  {
    record_guard hold;
    // The lock is held only for the comparison, so the web server starts without it.
    start_web_server = std::strcmp(g_app_config.webs_start_type, "A") == 0;
  }
  if (start_web_server) {
    char start[] = "1";
    KVCmd_FWEBS(start);
  }
}

// The argument decides only whether the failure is reported first; the restart follows either way.
void ReportP2pFailureAndReboot(uint16_t argument) {
  if (argument == 1) KVS2w_StatusNotify(EVENT_P2P_FAIL);
  SystemReboot();
}

struct command_event_row {
  uint16_t code;
  void (*action)(uint16_t argument);  // null: its work is not in this firmware yet
};

// The events other threads hand to the application thread.
const command_event_row command_event_table[] = {
    {CMD_EVENT_LINK_UP, OnLinkUpEvent},
    {CMD_EVENT_LINK_DOWN, [](uint16_t) { wifi_link_down_callback(); }},
    {CMD_EVENT_OPEN_STORED_SOCKET, AutoOpenStoredSocket},
    {CMD_EVENT_SOCKET_TIMER, SocketTimerCheck},
    {CMD_EVENT_SYSTEM, SystemEventHandler},
    {CMD_EVENT_AIR_COMMAND, RunAirCommand},
    {CMD_EVENT_REBOOT, ReportP2pFailureAndReboot},
};

}  // namespace

void RunCommandEvent(const command_event& event) {
  for (const auto& row : command_event_table) {
    if (row.code == event.code) {
      if (row.action != nullptr) row.action(event.argument);
      return;
    }
  }
}

// An event that an action posts while it runs is taken in this same drain.
void DrainCommandQueue() {
  command_event event{};
  while (TakeCommandEvent(&event, 1) == 0) RunCommandEvent(event);
}

void SystemEventHandler(uint16_t argument) {
  switch (argument) {
    case SYSTEM_EVENT_AP_MODE_LAUNCH: ApModeLaunch(); break;
    case SYSTEM_EVENT_OTA_MODE:
      PrintReply("Set OTA Mode\r\n");
      bootloader_start_ota();
      break;
    case SYSTEM_EVENT_FACTORY_DEFAULT: {
      PrintReply("Set Factory Default\r\n");
      char argument_text[] = "FR";
      // Returns only when the reset could not be saved.
      KVS2w_StatusNotify(KVCmd_MFDEF(argument_text));
      break;
    }
    // Press counts arrive here unchecked, so four button presses post argument 4 and end in this
    // reply.
    default: PrintReply("Error\r\n"); break;
  }
}

void StopWebServer() {
  char stop[] = "0";
  KVCmd_FWEBS(stop);
}

// Sockets are closed first, while the network they run over is still joined.
void CloseAllAndLeaveNetwork() {
  char close_all[] = "ALL";
  KVCmd_SMGMT(close_all);
  char no_argument[] = "";
  KVCmd_WLEAVE(no_argument);
}
