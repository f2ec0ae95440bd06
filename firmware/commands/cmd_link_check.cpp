// "+WCHECK": the link check's interval, count, threshold and action.
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/wifi/link_check.h"
#include "platform/rtos/kit_rtos.h"

namespace {

// The parsers take a field not given as 0; these fields must be given.
int ParseRequiredDecimal(const char* field, uint32_t* out) {
  // A null field is refused before ParseDecimal is called; for a field that is present, the
  // parser's own result goes back unchanged.
  return field != nullptr ? ParseDecimal(field, out) : RESULT_INVALID_INPUT;
}

}  // namespace

// All fields are read into locals and range-checked before the record is written, so a refused
// command leaves the four settings as they were.
int KVCmd_WCHECK(char* args) {
  if (args != nullptr && std::strcmp(args, "?") == 0) {
    PrintReply("%d,%d,%d,%d\r\n", static_cast<int>(g_app_config.wcheck_interval), g_app_config.wcheck_count,
               g_app_config.wcheck_threshold, g_app_config.wcheck_action);
    return RESULT_OK;
  }
  char* cursor = args;
  uint32_t interval = 0;
  if (ParseRequiredDecimal(NextParam(&cursor), &interval) != RESULT_OK) return RESULT_INVALID_INPUT;
  // An interval of 0 is a complete command: only the interval is stored, and count, threshold and
  // action keep their old values.
  if (interval == 0) {
    g_app_config.wcheck_interval = 0;
    return RESULT_OK;
  }
  uint32_t count = 0, threshold = 0, action = 0;
  if (ParseRequiredDecimal(NextParam(&cursor), &count) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (ParseRequiredDecimal(NextParam(&cursor), &threshold) != RESULT_OK) return RESULT_INVALID_INPUT;
  // The action is the one optional field. Left out it stays 0, but one that is given and malformed
  // is refused.
  if (const char* field = NextParam(&cursor); field != nullptr && ParseDecimal(field, &action) != RESULT_OK) {
    return RESULT_INVALID_INPUT;
  }
  // The action has to fit one byte: 256 would be stored as 0 by the cast below.
  if (interval < WCHECK_INTERVAL_MIN_S || interval > WCHECK_INTERVAL_MAX_S || count < WCHECK_COUNT_MIN ||
      count > WCHECK_COUNT_MAX || threshold < WCHECK_THRESHOLD_MIN || threshold > WCHECK_THRESHOLD_MAX ||
      action > 0xFF) {
    return RESULT_INVALID_INPUT;
  }
  g_app_config.wcheck_interval = interval;
  g_app_config.wcheck_count = static_cast<uint8_t>(count);
  g_app_config.wcheck_threshold = static_cast<uint8_t>(threshold);
  g_app_config.wcheck_action = static_cast<uint8_t>(action);
  // A running thread is not started again. The settings are already in the record when a new
  // thread starts, and they stay there if the start fails.
  if (wcheck_running.load() == 0 && StartWifiCheckThread() != RTOS_SUCCESS) return RESULT_ERROR;
  return RESULT_OK;
}
