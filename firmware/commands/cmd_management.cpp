// Management commands: the module's own settings.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/system_reboot.h"
#include "firmware/commands/at_command_table.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "firmware/config/record_change.h"
#include "firmware/config/wifi_config_section.h"
#include "firmware/net/network_layer.h"
#include "firmware/serial/host_link.h"
#include "firmware/serial/status_notify.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/net/address_text.h"
#include "platform/radio/radio_wifi.h"
#include "platform/rtos/kit_rtos.h"

namespace {

// Bit 0 rising-edge sampling, bit 1 clock idle high, bit 3 MSB first.
bool IsSpiModeAccepted(uint32_t spi_mode) { return spi_mode <= 3 || (spi_mode >= 8 && spi_mode <= 11); }

constexpr uint32_t INTERFACE_MODE_MAX = 2;
constexpr uint32_t INTERFACE_MODE_UART = 1;

constexpr char FIRMWARE_VERSION_TEXT[] = "1.0.4.9";
constexpr char HARDWARE_VERSION_TEXT[] = "Ravio800 Rev 1.0";

constexpr uint32_t MESSAGE_LEVEL_MIN = 1;
constexpr uint32_t MESSAGE_LEVEL_MAX = 3;
constexpr uint32_t TX_POWER_MAX_DBM = 31;
constexpr uint32_t U16_MAX = 0xFFFF;
// The delay lives in one byte of the record: 1-255 ms. 0 is refused as an
// invalid delay; longer ones are refused rather than wrapped.
constexpr uint32_t EVENT_DELAY_MIN_MS = 1;
constexpr uint32_t EVENT_DELAY_MAX_MS = 0xFF;
constexpr uint32_t MAC_SAVE_SETTLE_MS = 100;

constexpr uint32_t MCU_POWER_SAVE_MIN_MS = 100;
// One hour: 60 * 60 * 1000 ms.
constexpr uint32_t MCU_POWER_SAVE_MAX_MS = 3600000;

constexpr uint32_t WIFI_PS_OFF = 0;
constexpr uint32_t WIFI_PS_ON = 1;
constexpr uint32_t WIFI_PS_THROUGHPUT = 2;
constexpr uint32_t WIFI_PS_DELAY_MAX_MS = 100;
// Delays go in steps of 10 ms up to the maximum: 0, 10 and 100 are accepted, 15 is not.
constexpr uint32_t WIFI_PS_DELAY_STEP_MS = 10;

// With the "AT" in front this makes 15 characters, the width of the "%-15s" column in KVCmd_MHELP
// and of the blank indent before its usage lines.
constexpr size_t HELP_NAME_MAX = 13;
constexpr size_t WEB_LOGIN_MAX = 20;

// Holds on the MCU's stop mode; the power-save command lets one go for a while.
std::atomic<int> mcu_stop_mode_holds{1};
rtos_timed_event_t mcu_power_save_timer;

// The count never drops below 0. When the exchange fails, holds is reloaded with the current value
// and tested against 0 again before the next try, so a change made by another thread is not lost.
void ReleaseStopModeHold() {
  int holds = mcu_stop_mode_holds.load();
  while (holds > 0 && !mcu_stop_mode_holds.compare_exchange_weak(holds, holds - 1)) {
  }
}

// Guards the power-save timer between the command and its expiry on the
// hardware-I/O worker. Each registration carries its own generation, so an
// expiry already on its way when the command replaced the period finds
// itself stale and leaves the new one alone.
std::mutex mcu_power_save_lock;
// True from a successful registration until its expiry or its replacement; read and written only
// under mcu_power_save_lock.
bool mcu_power_save_registered = false;
// Raised by one for each registration attempt and handed to the event as its argument, which is
// how McuPowerSaveExpired knows whose expiry it is.
uintptr_t mcu_power_save_generation = 0;

// Ends the period that StartMcuPowerSave began. If the expiry of generation 4 waits for the lock
// while a command registers generation 5, it then finds 4 != 5 and returns without touching the
// hold or the new event.
int McuPowerSaveExpired(void* generation) {
  {
    std::lock_guard<std::mutex> hold(mcu_power_save_lock);
    if (!mcu_power_save_registered || reinterpret_cast<uintptr_t>(generation) != mcu_power_save_generation) {
      return 0;
    }
    mcu_power_save_registered = false;
    // Gives back the hold StartMcuPowerSave let go: a count of 1 is 0 during the period and 1
    // again from here.
    mcu_stop_mode_holds.fetch_add(1);
    // WICED timed events repeat at their period until they are deregistered, so without this the
    // callback would run again.
    rtos_timed_event_deregister(&mcu_power_save_timer);
  }
  // Printed after the inner block has released the lock, so a command does not wait on the output.
  PrintError("Disable Power Save Mode");
  return 0;
}

// A new period replaces one still running: its hold is taken back and its
// event removed before the new one goes in, so one expiry ends it.
int StartMcuPowerSave(uint32_t duration_ms) {
  std::lock_guard<std::mutex> hold(mcu_power_save_lock);
  // The hold is restored before it is let go again below. From a count of 1, a first command gives
  // 0 and a second one during the period goes 0, 1, 0, so repeated commands never release more
  // than one hold.
  if (mcu_power_save_registered) {
    rtos_timed_event_deregister(&mcu_power_save_timer);
    mcu_power_save_registered = false;
    mcu_stop_mode_holds.fetch_add(1);
  }
  ReleaseStopModeHold();
  // Raised before the registration so that the event carries the new value. An expiry that comes
  // at once waits for the lock, and by then the registered flag is set too.
  ++mcu_power_save_generation;
  if (wiced_rtos_register_timed_event(&mcu_power_save_timer, &WICED_HARDWARE_IO_WORKER_THREAD, McuPowerSaveExpired,
                                      duration_ms,
                                      reinterpret_cast<void*>(mcu_power_save_generation)) != RTOS_SUCCESS) {
    // No expiry will come for an event that was not registered, so the hold is given back here.
    // The registered flag is still false at this point.
    mcu_stop_mode_holds.fetch_add(1);
    return RESULT_ERROR;
  }
  mcu_power_save_registered = true;
  return RESULT_OK;
}

// A flag of 0 or 1 into a record byte, with "%d" as its query.
int FlagCommand(char* args, uint8_t& field, bool has_query) {
  // With has_query false a "?" is not answered as a query but goes on to the number parser as a
  // value.
  if (has_query && IsQuery(args)) {
    PrintReply("%d\r\n", field);
    return RESULT_OK;
  }
  uint32_t value = 0;
  if (ParseSingleDecimal(args, 1, &value) != RESULT_OK) return RESULT_INVALID_INPUT;
  // Taken only after the value has parsed, so a refused command never takes the record lock; it is
  // held until the return.
  record_guard hold;
  field = static_cast<uint8_t>(value);
  return RESULT_OK;
}

// Prints one failing radio call and gives the result of a failure.
int RadioFailure(const char* what) {
  PrintError("Error : %s", what);
  return RESULT_ERROR;
}

// The radio sleeps between beacons; the network's timers are held with it.
// The layer refuses while a socket is open or a lease is being sought, whose
// timers must keep running: the radio stays in power save all the same.
int SuspendNetworkTimers() {
  // A refusal gives RESULT_ERROR, although KVCmd_MWIFIPS has by then recorded the new mode. A
  // query after such an error therefore shows the mode the radio is in.
  return wiced_network_suspend() == 0 ? RESULT_OK : RadioFailure("wiced_network_suspend()");
}

}  // namespace

// Only "FR" and "fr" are accepted; a mixed "Fr" or a missing argument is refused, so a reset has
// to be asked for explicitly.
int KVCmd_MFDEF(char* args) {
  if (args == nullptr || (std::strcmp(args, "FR") != 0 && std::strcmp(args, "fr") != 0)) {
    return RESULT_INVALID_INPUT;
  }
  // A reset that did not reach the store would be undone by the restart.
  if (SaveFactoryDefaults() != CONFIG_STORE_OK) return RESULT_ERROR;
  // The reboot leaves no return value for the caller to report, so the status is sent from here
  // first.
  KVS2w_StatusNotify(RESULT_OK);
  SystemReboot();
}

int KVCmd_MRESET(char*) {
  // Sent before the reboot for the same reason as in KVCmd_MFDEF: this handler returns no result.
  KVS2w_StatusNotify(RESULT_OK);
  SystemReboot();
}

int KVCmd_MMSG(char* args) {
  if (IsQuery(args)) {
    PrintReply("%d\r\n", g_app_config.message_level);
    return RESULT_OK;
  }
  uint32_t level = 0;
  // The parser takes only an upper limit, so the lower one is tested here: 1 to 3 pass, 0 and 4
  // are refused.
  if (ParseSingleDecimal(args, MESSAGE_LEVEL_MAX, &level) != RESULT_OK || level < MESSAGE_LEVEL_MIN) {
    return RESULT_INVALID_INPUT;
  }
  record_guard hold;
  // Printing threads read the level without the record lock.
  std::atomic_ref<uint8_t>(g_app_config.message_level).store(static_cast<uint8_t>(level), std::memory_order_relaxed);
  return RESULT_OK;
}

int KVCmd_MECHO(char* args) { return FlagCommand(args, g_app_config.echo, true); }

// Unlike KVCmd_MECHO this passes false for has_query, so the setting can be written but not read
// back with "?".
int KVCmd_MEVTMSG(char* args) { return FlagCommand(args, g_app_config.listen_event_enabled, false); }

int KVCmd_MINFO(char*) {
  PrintReply("FW version/HW version\r\n");
  PrintReply("%s/%s\r\n", FIRMWARE_VERSION_TEXT, HARDWARE_VERSION_TEXT);
  return RESULT_OK;
}

// The radio's current address is read first because it serves three purposes: the answer to a
// query, the address used when no argument is given, and the one to go back to when the save
// fails.
int KVCmd_MMAC(char* args) {
  radio_mac mac{};
  if (wifi_get_mac_address(&mac) != 0) return RadioFailure("wifi_get_mac_address()");
  if (IsQuery(args)) {
    char mac_text[MAC_TEXT_SIZE];
    PrintReply("%s\r\n", mac_to_text(mac_text, mac.octet));
    return RESULT_OK;
  }
  // Copied before ParseMac writes into mac, otherwise the address to go back to would be lost.
  const radio_mac running = mac;
  // With a null or empty argument mac still holds the running address, so the command stores that
  // address in the record and restarts.
  if (args != nullptr && *args != '\0' && ParseMac(args, mac.octet) != RESULT_OK) return RESULT_INVALID_INPUT;
  // A group address is no station's own; the radio refuses it.
  if (wifi_set_mac_address(&mac) != 0) return RadioFailure("wifi_set_mac_address()");
  const auto apply = [&mac](app_config_record& r) { std::memcpy(r.mac_address, mac.octet, sizeof r.mac_address); };
  // The radio is tried before the store, so an address it refuses is never saved.
  if (SaveRecordChange(apply, record_sections::app_and_wifi) != CONFIG_STORE_OK) {
    // The radio goes back to the address it ran with.
    wifi_set_mac_address(&running);
    return RESULT_ERROR;
  }
  KVS2w_StatusNotify(RESULT_OK);
  // The wait comes after the reply and before the restart, and only on the path where the save
  // succeeded.
  rtos_delay_ms(MAC_SAVE_SETTLE_MS);
  SystemReboot();
}

int KVCmd_MHELP(char*) {
  PrintReply("Command        Description & Usage\r\n");
  // The table ends with a row whose name is null; a row without a description is skipped but does
  // not end the listing.
  for (const at_command_entry* row = at_command_table; row->name != nullptr; ++row) {
    if (row->description == nullptr) continue;
    // The name is cut at its "=": a row named "+MMSG=" gives 5 characters and is listed as
    // "AT+MMSG". Longer names are cut to HELP_NAME_MAX so that they fit the buffer below.
    const size_t name_length = std::min(std::strcspn(row->name, "="), HELP_NAME_MAX);
    // Room for "AT", 13 characters of name and the terminator, 16 bytes in all. The terminator is
    // written by hand because memcpy copies only the name.
    char command[2 + HELP_NAME_MAX + 1] = "AT";
    std::memcpy(command + 2, row->name, name_length);
    command[2 + name_length] = '\0';
    PrintReply("%-15s%s\r\n", command, row->description);
    if (row->usage != nullptr) PrintReply("               %s\r\n", row->usage);
  }
  return RESULT_OK;
}

int KVCmd_MMCUPS(char* args) {
  char* cursor = args;
  uint32_t action = 0;
  const char* action_field = NextParam(&cursor);
  if (action_field == nullptr || ParseDecimalMax(action_field, 1, &action) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (action == 0) return RESULT_OK;
  uint32_t duration_ms = 0;
  const char* duration_field = NextParam(&cursor);
  // The duration must be given when the action is 1. The parser refuses more than an hour, and the
  // second test refuses less than 100 ms.
  if (duration_field == nullptr || ParseDecimalMax(duration_field, MCU_POWER_SAVE_MAX_MS, &duration_ms) != RESULT_OK ||
      duration_ms < MCU_POWER_SAVE_MIN_MS) {
    return RESULT_INVALID_INPUT;
  }
  PrintError("Enable Power Save Mode");
  return StartMcuPowerSave(duration_ms);
}

int KVCmd_MWIFIPS(char* args) {
  // Answered before the link is checked, so the mode can be read without a connection.
  if (IsQuery(args)) {
    PrintReply("%d,%d\r\n", wifi_ps_mode.load(), wifi_ps_delay.load());
    return RESULT_OK;
  }
  // A nonzero result means the station link is not ready. The test stands before the action is
  // read, so it applies to switching power save off as well as on.
  if (wifi_link_ready(RADIO_INTERFACE_STATION) != 0) {
    PrintError("For using Wi-Fi Power Save Mode, Ravio800 have to connect to Access Point");
    return RESULT_ERROR;
  }
  char* cursor = args;
  uint32_t action = 0;
  const char* action_field = NextParam(&cursor);
  if (action_field == nullptr || ParseDecimalMax(action_field, WIFI_PS_THROUGHPUT, &action) != RESULT_OK) {
    return RESULT_INVALID_INPUT;
  }
  // The mode is recorded only once the radio took it, so the query never
  // reports a mode the radio is not in.
  if (action == WIFI_PS_OFF) {
    // The recorded mode decides whether there is anything to do; a repeated request is answered
    // RESULT_OK without a call to the radio.
    if (wifi_ps_mode.load() == WIFI_PS_OFF) {
      PrintError("Ravio800 already disable Wi-Fi Power Save Mode");
      return RESULT_OK;
    }
    PrintError("Disable Wi-Fi Power Save Mode");
    if (wiced_wifi_disable_powersave() != 0) return RadioFailure("wiced_wifi_disable_powersave()");
    // Recorded before net_resume because the radio has already left power save, whatever the
    // timers' result is.
    wifi_ps_mode.store(WIFI_PS_OFF);
    return net_resume() == 0 ? RESULT_OK : RadioFailure("wiced_network_suspend()");
  }
  if (action == WIFI_PS_ON) {
    if (wifi_ps_mode.load() == WIFI_PS_ON) {
      PrintError("Ravio800 already enable Wi-Fi Power Save Mode");
      return RESULT_OK;
    }
    PrintError("Enable Wi-Fi Power Save Mode");
    if (wiced_wifi_enable_powersave() != 0) return RadioFailure("wiced_wifi_enable_powersave()");
    wifi_ps_mode.store(WIFI_PS_ON);
    // This mode has no delay of its own. Clearing it keeps a value from an earlier throughput mode
    // out of the query, which now gives "1,0".
    wifi_ps_delay.store(0);
    return SuspendNetworkTimers();
  }
  uint32_t delay_ms = 0;
  const char* delay_field = NextParam(&cursor);
  // The delay must be given, at most 100 and a multiple of 10: 30 passes, 35 leaves a remainder of
  // 5 and is refused.
  if (delay_field == nullptr || ParseDecimalMax(delay_field, WIFI_PS_DELAY_MAX_MS, &delay_ms) != RESULT_OK ||
      delay_ms % WIFI_PS_DELAY_STEP_MS != 0) {
    return RESULT_INVALID_INPUT;
  }
  // The delay is checked before this test, so a bad one is refused even in this mode. A valid but
  // different one is not applied: after "2,20" and then "2,50" the query still gives "2,20".
  if (wifi_ps_mode.load() == WIFI_PS_THROUGHPUT) {
    PrintError("Ravio800 already enable Wi-Fi Power Save Mode while attempting to maximize throughtput");
    return RESULT_OK;
  }
  PrintError("Enable Wi-Fi Power Save Mode with throughput");
  if (wiced_wifi_enable_powersave_with_throughput(static_cast<uint8_t>(delay_ms)) != 0) {
    return RadioFailure("wiced_wifi_enable_powersave_with_throughput");
  }
  wifi_ps_mode.store(WIFI_PS_THROUGHPUT);
  wifi_ps_delay.store(static_cast<uint8_t>(delay_ms));
  return SuspendNetworkTimers();
}

// Both paths talk to the radio alone; g_app_config is neither read nor changed.
int KVCmd_MTXP(char* args) {
  if (IsQuery(args)) {
    uint8_t dbm = 0;
    if (wifi_get_tx_power(&dbm) != 0) return RadioFailure("wifi_get_tx_power()");
    PrintReply("%d dBm", dbm);
    return RESULT_OK;
  }
  uint32_t dbm = 0;
  if (ParseSingleDecimal(args, TX_POWER_MAX_DBM, &dbm) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (wiced_wifi_set_tx_power(static_cast<uint8_t>(dbm)) != 0) return RadioFailure("wiced_wifi_set_tx_power()");
  return RESULT_OK;
}

int KVCmd_MEXT1(char* args) {
  if (IsQuery(args)) {
    PrintReply("%d,%d\r\n", g_app_config.mext1_values[0], g_app_config.mext1_values[1]);
    return RESULT_OK;
  }
  char* cursor = args;
  uint32_t values[2] = {};
  // Both fields are parsed into locals first, so a bad second field does not leave the first one
  // changed. The limit of 65535 is what the record's 16-bit values can hold.
  for (uint32_t& value : values) {
    const char* field = NextParam(&cursor);
    if (field == nullptr || ParseDecimalMax(field, U16_MAX, &value) != RESULT_OK) return RESULT_INVALID_INPUT;
  }
  record_guard hold;
  g_app_config.mext1_values[0] = static_cast<uint16_t>(values[0]);
  g_app_config.mext1_values[1] = static_cast<uint16_t>(values[1]);
  return RESULT_OK;
}

int KVCmd_MCWUI(char* args) {
  if (IsQuery(args)) {
    // Only the user name is shown; the place after the comma stays empty in the reply. The
    // precision stops the read after 20 characters.
    PrintReply("%.20s,\r\n", g_app_config.web_user);
    return RESULT_OK;
  }
  char* cursor = args;
  // In order: the current user, the current password, the new user, the new password. All four
  // must be given, each at most 20 characters long.
  const char* fields[4] = {};
  for (const char*& field : fields) {
    field = NextParam(&cursor);
    if (field == nullptr || std::strlen(field) > WEB_LOGIN_MAX) return RESULT_INVALID_INPUT;
  }
  // One guard covers both the comparison and the write, so the login cannot be changed by another
  // holder of the lock between the two.
  record_guard hold;
  if (std::strncmp(fields[0], g_app_config.web_user, sizeof g_app_config.web_user) != 0 ||
      std::strncmp(fields[1], g_app_config.web_password, sizeof g_app_config.web_password) != 0) {
    return RESULT_INVALID_INPUT;
  }
  ConfigTextSet(g_app_config.web_user, fields[2]);
  ConfigTextSet(g_app_config.web_password, fields[3]);
  return RESULT_OK;
}

int KVCmd_MSPI(char* args) {
  if (IsQuery(args)) {
    PrintReply("%d,%d\r\n", g_app_config.host_interface_mode, g_app_config.spi_mode);
    return RESULT_OK;
  }
  char* cursor = args;
  uint32_t interface_mode = 0;
  const char* mode_field = NextParam(&cursor);
  if (mode_field == nullptr || ParseDecimalMax(mode_field, INTERFACE_MODE_MAX, &interface_mode) != RESULT_OK) {
    return RESULT_INVALID_INPUT;
  }
  // In UART mode no second field is read and 0 is stored as the SPI mode. In the other modes it is
  // required: 9 (8 + 1, MSB first and rising edge) passes, while 4 is refused.
  uint32_t spi_mode = 0;
  if (interface_mode != INTERFACE_MODE_UART) {
    const char* field = NextParam(&cursor);
    if (field == nullptr || ParseDecimal(field, &spi_mode) != RESULT_OK || !IsSpiModeAccepted(spi_mode)) {
      return RESULT_INVALID_INPUT;
    }
  }
  const auto apply = [interface_mode, spi_mode](app_config_record& r) {
    r.host_interface_mode = static_cast<uint8_t>(interface_mode);
    r.spi_mode = static_cast<uint8_t>(spi_mode);
  };
  // Nothing is changed before this save, so a failure returns without a restart.
  if (SaveRecordChange(apply, record_sections::app_and_wifi) != CONFIG_STORE_OK) return RESULT_ERROR;
  KVS2w_StatusNotify(RESULT_OK);
  SystemReboot();
}

int KVCmd_MCUSTOM(char* args) {
  if (IsQuery(args)) {
    PrintReply("%.20s\r\n", g_app_config.customer);
    return RESULT_OK;
  }
  customer_variant variant;
  // Only the name's acceptance matters here. The variant is not used further, and it is the text
  // that goes into the record.
  if (args == nullptr || !CustomerVariantFromName(args, &variant)) return RESULT_INVALID_INPUT;
  record_guard hold;
  // Clearing the whole field first removes the tail of a longer earlier name, since the copy below
  // brings no terminator. Any name CustomerVariantFromName accepts has to fit this field.
  std::memset(g_app_config.customer, 0, sizeof g_app_config.customer);
  std::memcpy(g_app_config.customer, args, std::strlen(args));
  return RESULT_OK;
}

int KVCmd_MCSTGPIO(char* args) {
  if (IsQuery(args)) {
    PrintReply("%d\r\n", static_cast<int>(g_app_config.pin_mode));
    return RESULT_OK;
  }
  uint32_t value = 0;
  if (ParseSingleDecimal(args, 1, &value) != RESULT_OK) return RESULT_INVALID_INPUT;
  {
    // The inner block ends the guard before SetPinModeFlag is called, so that call runs without
    // the record lock.
    record_guard hold;
    g_app_config.pin_mode = value;
  }
  SetPinModeFlag(value);
  return RESULT_OK;
}

int KVCmd_MEVTFORM(char* args) {
  if (IsQuery(args)) {
    const char* f = g_app_config.event_format;
    // Printed character by character because the field has no terminator: KVCmd_MEVTFORM fills it
    // to its last byte.
    PrintReply("%c%c%c%c%c%c%c%c%c%c\r\n", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]);
    return RESULT_OK;
  }
  constexpr size_t count = sizeof g_app_config.event_format;
  // The text must fill the field exactly, one digit from 0 to 2 for each position. All are checked
  // before the copy, so a bad digit leaves the old format whole.
  if (args == nullptr || std::strlen(args) != count) return RESULT_INVALID_INPUT;
  for (size_t i = 0; i < count; ++i) {
    if (args[i] < '0' || args[i] > '2') return RESULT_INVALID_INPUT;
  }
  record_guard hold;
  std::memcpy(g_app_config.event_format, args, count);
  return RESULT_OK;
}

int KVCmd_MEVTDELAY(char* args) {
  if (IsQuery(args)) {
    PrintReply("%d\r\n", g_app_config.event_delay);
    return RESULT_OK;
  }
  uint32_t delay_ms = 0;
  // The parser refuses values above 255, and the second test refuses 0.
  if (ParseSingleDecimal(args, EVENT_DELAY_MAX_MS, &delay_ms) != RESULT_OK || delay_ms < EVENT_DELAY_MIN_MS) {
    return RESULT_INVALID_INPUT;
  }
  record_guard hold;
  g_app_config.event_delay = static_cast<uint8_t>(delay_ms);
  return RESULT_OK;
}
