// The web server's commands: "+FWEBS=" (start, stop, start type), "+FWEBM="
// (main menu entries), "+FWEBSOPT=" (scan list filters) and "+FS2WEB="
// (the demonstration page's text).
#include <cstdio>
#include <cstring>

#include "firmware/base/command_events.h"
#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "firmware/web/web_server_thread.h"
#include "firmware/web/web_settings_pages.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/radio/radio_wifi.h"

namespace {

// The mask fills its record field completely, with no terminating zero, so it is compared and
// copied by this length and never as a string.
constexpr size_t kMenuMaskLength = sizeof(app_config_record::web_menu_mask);

// The mode number doubles as the interface number, 0 for the station and 1 for the soft AP. Any
// higher mode counts as down without asking the link. The guard covers only the copy of the mode,
// not the link query.
bool LinkOfModeUp() {
  uint8_t mode;
  {
    record_guard hold;
    mode = g_app_config.wifi_mode;
  }
  return mode <= 1 && wifi_link_ready(mode) == 0;
}

}  // namespace

int KVCmd_FWEBS(char* args) {
  if (IsQuery(args)) {
    // One byte longer than the field and zeroed, so the text ends properly even when the field is
    // full.
    char type[sizeof(app_config_record::webs_start_type) + 1] = {};
    {
      record_guard hold;
      std::memcpy(type, g_app_config.webs_start_type, sizeof g_app_config.webs_start_type);
    }
    PrintReply("%d,%s\r\n", web_server_running.load(), type);
    return RESULT_OK;
  }
  char* cursor = args;
  const char* action_text = NextParam(&cursor);
  // Not const, because StrToUpper changes it in place; "a" and "A" are the same type.
  char* type = NextParam(&cursor);
  uint32_t action = 0;
  if (!action_text || ParseDecimalMax(action_text, 1, &action) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (type) {
    StrToUpper(type);
    // This type is a request, not a setting: it posts the event and returns, storing nothing and
    // starting or stopping nothing here. The action must still be valid, but "0,F" and "1,F" do
    // the same.
    if (std::strcmp(type, "F") == 0) {
      PostCommandEvent(CMD_EVENT_SYSTEM, SYSTEM_EVENT_AP_MODE_LAUNCH);
      return RESULT_OK;
    }
    if (std::strcmp(type, "A") != 0 && std::strcmp(type, "M") != 0) return RESULT_INVALID_INPUT;
    // Stored before the action is tried, so "1,A" keeps the new type even if the start is then
    // turned down for want of a link. The guard ends with this block, ahead of the server calls.
    record_guard hold;
    ConfigTextSet(g_app_config.webs_start_type, type);
  }
  if (action == 1) {
    // Asked before the link, so a running server is reported as such even when the link is down.
    // WebServerLaunch can still answer the same, as the state may change in between.
    if (web_server_running.load() == 1) {
      PrintError("KVCmd_FWEBS : Configuration Web Server is already running");
      return RESULT_OK;
    }
    if (!LinkOfModeUp()) {
      PrintError("KVCmd_FWEBS : Ravio800 will start web server after WJOIN command ");
      return RESULT_OK;
    }
    switch (WebServerLaunch()) {
      case WEB_ALREADY_RUNNING:
        PrintError("KVCmd_FWEBS : Configuration Web Server is already running");
        return RESULT_OK;
      case WEB_THREAD_FAILED: PrintError("KVCmd_FWEBS : Config_Webserver thread create error"); return RESULT_ERROR;
      default: return RESULT_OK;
    }
  }
  // Reached only with action 0, since the parser's limit of 1 leaves no other value.
  return WebServerStopReported();
}

int KVCmd_FWEBM(char* args) {
  if (IsQuery(args)) {
    char mask[kMenuMaskLength + 1] = {};
    {
      record_guard hold;
      std::memcpy(mask, g_app_config.web_menu_mask, kMenuMaskLength);
    }
    PrintReply("%s\r\n", mask);
    return RESULT_OK;
  }
  // The whole argument text is the mask and is not split into fields, so a comma fails the digit
  // test below.
  if (!args || std::strlen(args) != kMenuMaskLength) return RESULT_INVALID_INPUT;
  for (size_t i = 0; i < kMenuMaskLength; ++i) {
    if (args[i] < '0' || args[i] > '9') return RESULT_INVALID_INPUT;
  }
  record_guard hold;
  std::memcpy(g_app_config.web_menu_mask, args, kMenuMaskLength);
  return RESULT_OK;
}

int KVCmd_FWEBSOPT(char* args) {
  // The query names its selector and must match exactly, so IsQuery is not used here.
  if (args && std::strcmp(args, "?,1") == 0) {
    uint8_t options[3];
    {
      record_guard hold;
      std::memcpy(options, g_app_config.webs_options, sizeof options);
    }
    PrintReply("%d,%d,%d\r\n", options[0], options[1], options[2]);
    return RESULT_OK;
  }
  char* cursor = args;
  const char* first = NextParam(&cursor);
  uint32_t selector = 0;
  if (!first || ParseDecimal(first, &selector) != RESULT_OK) return RESULT_INVALID_INPUT;
  // Other selectors are accepted without effect, and their remaining fields are not looked at.
  if (selector != 1) return RESULT_OK;
  const char* show_hidden = NextParam(&cursor);
  const char* filter_control = NextParam(&cursor);
  const char* signal = NextParam(&cursor);
  // All three are parsed before the record is touched, so an error in the last one changes
  // nothing.
  uint32_t values[3] = {};
  if (!show_hidden || ParseDecimalMax(show_hidden, 1, &values[0]) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (!filter_control || ParseDecimalMax(filter_control, 1, &values[1]) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (!signal || ParseDecimal(signal, &values[2]) != RESULT_OK) return RESULT_INVALID_INPUT;
  record_guard hold;
  for (size_t i = 0; i < 3; ++i) g_app_config.webs_options[i] = static_cast<uint8_t>(values[i]);
  return RESULT_OK;
}

int KVCmd_FS2WEB(char* args) {
  // The text is taken whole, commas included. It must be shorter than the buffer size, which
  // leaves a byte for the terminating zero.
  if (!args || args[0] == '\0' || std::strlen(args) >= WEB_S2WEB_TEXT_SIZE) return RESULT_INVALID_INPUT;
  WebSetS2webText(args);
  return RESULT_OK;
}
