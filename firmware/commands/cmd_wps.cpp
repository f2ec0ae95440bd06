// "+WWPS": a join by WPS, push button or PIN.
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/base/system_monitor.h"
#include "firmware/commands/at_commands.h"
#include "firmware/wifi/wifi_link.h"
#include "firmware/wifi/wps.h"
#include "platform/radio/radio_wifi.h"

int KVCmd_WWPS(char* args) {
  // Zero means the link is up. A WPS join is refused while either the station or the soft AP is
  // running.
  if (wifi_link_ready(RADIO_INTERFACE_STATION) == 0) {
    PrintError("Already run STA Mode");
    return RESULT_ERROR;
  }
  if (wifi_link_ready(RADIO_INTERFACE_SOFTAP) == 0) {
    PrintError("Already run AP Mode");
    return RESULT_ERROR;
  }
  char* cursor = args;
  uint32_t mode = 0;
  const char* mode_field = NextParam(&cursor);
  // The mode is required, and WPS_PIN_MODE is the highest value accepted.
  if (mode_field == nullptr || ParseDecimalMax(mode_field, WPS_PIN_MODE, &mode) != RESULT_OK) {
    return RESULT_INVALID_INPUT;
  }
  const char* pin = "";
  if (mode == WPS_PIN_MODE) {
    // The PIN is read only in PIN mode. Without one the text stays empty and goes to WpsJoin like
    // that.
    if (const char* field = NextParam(&cursor); field != nullptr) pin = field;
    if (std::strlen(pin) > WPS_PIN_MAX) return RESULT_INVALID_INPUT;
  }
  int result = 0;
  {
    // Held for the whole join and released at the end of this block, before the result is
    // reported.
    app_busy_hold busy;
    result = WpsJoin(static_cast<uint8_t>(mode), pin);
  }
  if (result != 0) {
    PrintError("Request WPS Fail, Status : %d", result);
    return RESULT_ERROR;
  }
  return RESULT_OK;
}
