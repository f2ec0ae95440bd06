// "+FOTA": hands the module over to the boot loader's firmware-update mode.
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/serial/status_notify.h"
#include "platform/bootloader/bootloader_api.h"

int KVCmd_FOTA(char*) {
  // The host sees "[OK]" before the link changes hands.
  KVS2w_StatusNotify(RESULT_OK);
  bootloader_start_ota();
  // Back here the hand-over did not happen: the host already has its "[OK]",
  // so the failure must follow rather than a second "[OK]".
  return RESULT_ERROR;
}
