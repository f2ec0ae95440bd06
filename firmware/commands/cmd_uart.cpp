// "+USET=": the host UART's baud rate and framing, saved and applied at the
// next start.
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/base/system_reboot.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "firmware/config/uart_settings.h"
#include "firmware/serial/status_notify.h"

int KVCmd_USET(char* args) {
  if (IsQuery(args)) {
    char text[48];
    PrintReply("%s\r\n", UartSettingsToText(text, sizeof text, StoredUartSettings(g_app_config)));
    return RESULT_OK;
  }
  char* cursor = args;
  uart_stored_settings settings{};
  // Parsing moves the cursor past the settings, so the next NextParam call finds the optional last
  // field.
  if (ParseUartSettings(&cursor, &settings) != RESULT_OK) return RESULT_INVALID_INPUT;
  const char* sixth = NextParam(&cursor);
  // Only an exact capital "W" saves without restarting; no field, or any other text, restarts.
  const bool restart = sixth == nullptr || std::strcmp(sixth, "W") != 0;
  if (SaveUartSettings(settings) != RESULT_OK) return RESULT_ERROR;
  if (!restart) return RESULT_OK;
  // The reply goes out here because the restart leaves no return value to report. Saving comes
  // earlier, so a failed save neither confirms nor restarts.
  KVS2w_StatusNotify(RESULT_OK);
  SystemReboot();
}
