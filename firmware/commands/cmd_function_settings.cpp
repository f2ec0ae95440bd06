// "+FSOCK=", "+SMODE=" and "+DRENOA=": socket options, the stored mode value
// and the DRENOA variant's CONNECT resend, all in the RAM record (saved by
// "+MPROF=").
#include <cstdint>
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "firmware/net/tcp_udp_layer.h"

namespace {

constexpr uint32_t FSOCK_OPTION_COUNT = 8;

// The accepted values of one socket option: off (0) when allowed, else at
// least min and at most max.
struct fsock_range {
  bool zero_allowed;
  uint32_t min;
  uint32_t max;
};

constexpr fsock_range kFsockRanges[FSOCK_OPTION_COUNT] = {
    {true, 2000, 20000},      // 1 TCP send wait, ms
    {true, 2000, 20000},      // 2 TCP packet allocation wait, ms
    {true, 0, UINT32_MAX},    // 3 kept and reported only
    {false, 10, UINT32_MAX},  // 4 data-mode nagle time, ms
    {true, 5, 3600},          // 5 idle close of a TCP client, s
    {true, 10, 1000},         // 6 stored-socket retry period, s
    {true, 5, 1000},          // 7 restart without received data, s
    {true, 5, 1000},          // 8 restart with the stored socket not open, s
};

bool FsockValueAccepted(const fsock_range& range, uint32_t value) {
  return (value == 0 && range.zero_allowed) || (value >= range.min && value <= range.max);
}

constexpr size_t CHECK_DATA_MAX = sizeof(app_config_record::check_data) - 1;

}  // namespace

int KVCmd_FSOCK(char* args) {
  if (IsQuery(args)) {
    uint32_t o[FSOCK_OPTION_COUNT];
    {
      record_guard hold;
      std::memcpy(o, g_app_config.fsock_options, sizeof o);
    }
    PrintReply("%u,%u,%u,%u,%u,%u,%u,%u\r\n", o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7]);
    return RESULT_OK;
  }
  char* cursor = args;
  const char* option_field = NextParam(&cursor);
  const char* value_field = NextParam(&cursor);
  uint32_t option = 0;
  uint32_t value = 0;
  if (option_field == nullptr || ParseDecimal(option_field, &option) != RESULT_OK || option < 1 ||
      option > FSOCK_OPTION_COUNT || value_field == nullptr || ParseDecimal(value_field, &value) != RESULT_OK ||
      !FsockValueAccepted(kFsockRanges[option - 1], value)) {
    return RESULT_INVALID_INPUT;
  }
  uint32_t options[FSOCK_OPTION_COUNT];
  {
    record_guard hold;
    g_app_config.fsock_options[option - 1] = value;
    std::memcpy(options, g_app_config.fsock_options, sizeof options);
  }
  // The two waits of the TCP layer take effect at once; the others are read
  // where they are used.
  NetApplySocketOptions(options);
  return RESULT_OK;
}

int KVCmd_SMODE(char* args) {
  char* cursor = args;
  uint32_t value = 0;
  // A text that is not a number reads as 0.
  if (ParseDecimal(NextParam(&cursor), &value) != RESULT_OK) value = 0;
  record_guard hold;
  g_app_config.smode = static_cast<uint16_t>(value);
  return RESULT_OK;
}

int KVCmd_DRENOA(char* args) {
  if (IsQuery(args)) {
    uint32_t period;
    char check_data[CHECK_DATA_MAX + 1];
    {
      record_guard hold;
      period = g_app_config.resend_period;
      std::memcpy(check_data, g_app_config.check_data, sizeof check_data);
    }
    check_data[CHECK_DATA_MAX] = '\0';
    PrintReply("%u,%s\r\n", period, check_data);
    return RESULT_OK;
  }
  char* cursor = args;
  const char* period_field = NextParam(&cursor);
  const char* check_field = NextParam(&cursor);
  uint32_t period = 0;
  if (period_field == nullptr || ParseDecimal(period_field, &period) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (check_field != nullptr && std::strlen(check_field) > CHECK_DATA_MAX) return RESULT_INVALID_INPUT;
  record_guard hold;
  g_app_config.resend_period = period;
  // Without check data the earlier text stays.
  if (check_field != nullptr) ConfigTextSet(g_app_config.check_data, sizeof g_app_config.check_data, check_field);
  return RESULT_OK;
}
