// "+FOTA": hands the module over to the boot loader's firmware-update mode.
#include "firmware/at_commands.h"
#include "firmware/messages.h"
#include "firmware/result_codes.h"
#include "platform/bootloader_api.h"

int KVCmd_FOTA(char*) {
  // The host sees "[OK]" before the link changes hands.
  KVS2w_StatusNotify(RESULT_OK);
  bootloader_start_ota();
  return RESULT_OK;
}
