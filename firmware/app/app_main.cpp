/*
 * Brings the module from reset to the main loop in one chain: application_start prepares hardware,
 * record and host link, AppMainStart sets up radio and link callbacks, S2wInit creates the queues
 * and joins the network, and S2wMainLoop then keeps the thread for good. The steps share
 * g_app_config, so whatever reads a setting must come after LoadConfigAtBoot. Failures of the SPI
 * link, monitor, watchdog kick or button thread are printed and start-up continues.
 */
#include "firmware/app/app_main.h"

#include <cstdio>
#include <cstring>

#include "firmware/app/air_command.h"
#include "firmware/app/app_hooks.h"
#include "firmware/app/button_thread.h"
#include "firmware/app/command_line.h"
#include "firmware/app/recovery_timer.h"
#include "firmware/app/startup_leds.h"
#include "firmware/base/board.h"
#include "firmware/base/command_events.h"
#include "firmware/base/leds.h"
#include "firmware/base/messages.h"
#include "firmware/base/system_monitor.h"
#include "firmware/base/system_reboot.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/config/wifi_config_section.h"
#include "firmware/net/network_layer.h"
#include "firmware/net/tcp_udp_layer.h"
#include "firmware/serial/host_link.h"
#include "firmware/serial/serial_core.h"
#include "firmware/serial/spi_link.h"
#include "firmware/serial/status_notify.h"
#include "firmware/sockets/data_mode.h"
#include "firmware/sockets/ravio_queue.h"
#include "firmware/sockets/socket_table.h"
#include "firmware/wifi/link_check.h"
#include "firmware/wifi/wifi_link.h"
#include "firmware/wifi/wifi_management.h"
#include "firmware/wifi/wifi_radio_settings.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/board_pins.h"

namespace {

constexpr uint16_t MEXT1_RECOVERY = 11;
constexpr uint32_t MS_PER_SECOND = 1000;

void SetUpAttentionLine() {
  // Reads the flag that SetPinModeFlag took from the record, so it must run after that call: 1
  // gives open drain, any other value push-pull.
  platform_pin_init(GPIO_SPI_ATTENTION, PinModeFlag() == 1 ? PIN_OUTPUT_OPEN_DRAIN : PIN_OUTPUT_PUSH_PULL);
  platform_pin_set(GPIO_SPI_ATTENTION, false);
}

void StartSpiLink() {
  const spi_device device{SPI_PORT_1, GPIO_SPI_CS, SPI_SPEED_HZ, g_app_config.spi_mode, SPI_DATA_BITS};
  if (spi_slave_init(device) != SPI_INIT_OK) PrintError("start_application : SPI mode %u refused", device.mode);
}

void RegisterApplicationMonitor() {
  if (monitor_register(&app_monitor_record, APP_MONITOR_DELAY_MS) != 0) {
    PrintError("start_application : monitor slots full");
    return;
  }
  // The slot number is read back straight after registering and is stored only on success.
  app_monitor_slot.store(static_cast<uint32_t>(monitor_highest_slot()));
}

// The second start of an AP-mode launch: the follow-up mark is cleared in the
// store and in RAM, and the launch's recovery timer runs from now on.
void FinishApModeLaunch() {
  // The mark is cleared on a fresh copy from the store, so settings that differ in RAM are not
  // saved along with it.
  app_config_record stored;
  if (dct_read_app_section(&stored, sizeof stored) == 0) {
    stored.ap_mode_followup = 0;
    if (SaveAppRecord(stored) != CONFIG_STORE_OK) {
      PrintError("S2wInit : clearing the AP-mode follow-up failed");
    }
  }
  uint16_t recovery_seconds = 0;
  bool recovery = false;
  {
    // The lock covers only the record accesses; the web server and the timer are started after it
    // is released.
    record_guard hold;
    g_app_config.ap_mode_followup = 0;
    recovery = g_app_config.mext1_values[0] == MEXT1_RECOVERY;
    recovery_seconds = g_app_config.mext1_values[1];
  }
  char start_web_server[] = "1";
  KVCmd_FWEBS(start_web_server);
  StartApModeAirCommand();
  // A stored 60 gives 60 * 1000 = 60000 ms. The largest 16-bit value, 65535, gives 65535000, which
  // still fits in 32 bits.
  if (recovery && StartRecoveryTimer(recovery_seconds * MS_PER_SECOND) != RTOS_SUCCESS) {
    PrintError("S2wInit : recovery timer registration failed");
  }
}

}  // namespace

void PrintBootBanner() {
  switch (g_app_config.event_format[0]) {
    case '1': PrintInfo("%s", BOOT_BANNER_TEXT); break;
    case '2': PrintInfo("%s", status_code_text_table[0]); break;
    default: break;
  }
}

void ClearWifiConfiguredFlag() {
  wifi_config_section section;
  if (dct_read_wifi_config_section(&section) != 0) return;
  // Only a station whose flag is exactly 1 goes on, so a flag that is already cleared costs no
  // store write.
  if (section.configured != 1 || g_app_config.wifi_mode != 0) return;
  section.configured = 0;
  if (SaveWifiSection(section) != CONFIG_STORE_OK) {
    PrintError("ClearWifiConfiguredFlag : store write failed");
  }
}

void Create_Queue_Timer() {
  // The command queue, the queue task and the timers follow only when the Ravio queue exists.
  if (!RavioQueueInit()) {
    PrintError("Create_Queue_Timer : error");
    return;
  }
  CommandQueueInit();
  RavioQueueTaskStart();
  DataModeTimersInit();
}

void S2wInit() {
  // Both stored waits of the TCP layer, the send and the packet allocation.
  NetApplySocketOptions(g_app_config.fsock_options);
  Create_Queue_Timer();
  KVLink_Disassociate(0, 0, 0);
  // Kept in a local because FinishApModeLaunch clears the mark in the record.
  const bool followup = g_app_config.ap_mode_followup == 1;
  if (std::strcmp(g_app_config.scon_open_type, "SO") == 0 || std::strcmp(g_app_config.scon_open_type, "S") == 0 ||
      followup) {
    // Reached for open types "S" and "SO" and for the follow-up start; with other types no join is
    // made here.
    KVCmd_WJOIN(nullptr);
  }
  if (followup) {
    FinishApModeLaunch();
  } else {
    StartStoredAirCommand();
  }
  StartWifiCheckThread();
}

void InitUserGpios() {
  for (const gpio_slot& slot : g_app_config.gpio_slots) {
    // The load repaired pins and modes out of range.
    const uint8_t pin = UserGpioToBoardIndex(static_cast<uint8_t>(slot.pin));
    platform_pin_init(pin, static_cast<pin_mode_code>(slot.mode));
    // Drives the pin only for an output with a stored level of 0 or 1; a value of 2, for example,
    // leaves the level alone.
    if (slot.is_output == 1 && slot.value <= 1) platform_pin_set(pin, slot.value == 1);
  }
}

void AppMainStart() {
  // Without buffering, printed text goes out at once instead of waiting for a newline or a full
  // buffer.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  PrintBootBanner();
  // Registered before S2wInit, whose join may already bring the link up.
  net_register_link_callback(wifi_link_up_callback, wifi_link_down_callback);
  // A radio that refuses a stored setting keeps its own; start-up goes on.
  ApplyStoredAntenna();
  ApplyStoredRfMode();
  if (g_app_config.wcheck_interval != 0) StartWifiCheckThread();
  StartupLedIndicate();
  ClearWifiConfiguredFlag();
  S2wInit();
  InitUserGpios();
  // The button thread posts to the command queue, so it starts only after S2wInit has created that
  // queue.
  if (StartButtonMonitorThread() != RTOS_SUCCESS) PrintError("AppMainStart : no button thread");
  SetLastDataTime(rtos_time_ms());
  S2wMainLoop();
}

void application_start() {
  RegisterAppHooks();
  MarkApplicationThread();
  if (monitor_thread_start() != RTOS_SUCCESS) PrintError("start_application : no system monitor");
  init_board_pins();
  mcu_setup_once();
  // Everything below that reads the record depends on this load: pin mode, UART settings, host
  // interface and SPI mode.
  LoadConfigAtBoot();
  SetPinModeFlag(g_app_config.pin_mode);
  ApplyStoredUartSettings();
  SetActiveInterfaceMode(g_app_config.host_interface_mode);
  StartSpiLink();
  SetUpAttentionLine();
  wlan_init();
  RegisterApplicationMonitor();
  if (StartWatchdogKick() != RTOS_SUCCESS) PrintError("start_application : watchdog kick not registered");
  AppMainStart();
}
