#include "firmware/app_main.h"

#include "firmware/board.h"
#include "firmware/config_record.h"
#include "firmware/host_link.h"
#include "firmware/messages.h"
#include "firmware/serial_core.h"
#include "platform/board_pins.h"
#include "platform/kit_rtos.h"
#include "platform/system.h"

namespace {

rtos_queue_t command_queue;
std::atomic<bool> command_queue_ready{false};

constexpr uint32_t REBOOT_SETTLE_MS = 500;
constexpr uint32_t WATCHDOG_REPORT_SETTLE_MS = 10;

void SetUpAttentionLine() {
  platform_pin_init(GPIO_SPI_ATTENTION,
                    pin_mode_flag.load() == 1 ? PIN_OUTPUT_OPEN_DRAIN : PIN_OUTPUT_PUSH_PULL);
  platform_pin_set(GPIO_SPI_ATTENTION, false);
}

// The platform's start texts; after a watchdog reset the host hears about it
// and the module restarts once more, as an ordinary reset.
void platform_start_report() {
  PrintDebug("\r\nPlatform BCMUSI11 initialised\r\n");
  if (platform_reset_cause_get() != RESET_CAUSE_WATCHDOG) return;
  PrintError("Watchdog reset occurred previously.");
  KVS2w_StatusNotify(EVENT_RESET);
  rtos_delay_ms(WATCHDOG_REPORT_SETTLE_MS);
  platform_reset(RESET_CAUSE_SOFTWARE);
}

}  // namespace

void CommandQueueInit() {
  if (command_queue_ready.load()) return;
  if (rtos_queue_init(&command_queue, "Command queue", sizeof(command_event), COMMAND_QUEUE_LENGTH) ==
      RTOS_SUCCESS) {
    command_queue_ready.store(true);
  }
}

void PostCommandEvent(uint16_t code, uint16_t argument) {
  if (!command_queue_ready.load()) return;
  // The periodic events must not pile up behind a busy main loop.
  if ((code == 103 || code == 104) && rtos_queue_is_empty(&command_queue) != 0) return;
  const command_event event{code, argument};
  rtos_queue_push(&command_queue, &event, RTOS_NO_WAIT);
}

int TakeCommandEvent(command_event* event, uint32_t timeout_ms) {
  if (!command_queue_ready.load()) return RTOS_ERROR;
  return rtos_queue_pop(&command_queue, event, timeout_ms);
}

void SystemReboot() {
  // Closing every socket and leaving the Wi-Fi network come first here, once
  // the socket and Wi-Fi commands exist.
  rtos_delay_ms(REBOOT_SETTLE_MS);
  platform_reset(RESET_CAUSE_SOFTWARE);
}

void PrintBootBanner() {
  switch (g_app_config.event_format[0]) {
    case '1': PrintInfo("%s", BOOT_BANNER_TEXT); break;
    case '2': PrintInfo("%s", status_code_text_table[0]); break;
    default: break;
  }
}

void application_start() {
  init_board_pins();
  mcu_setup_once();
  LoadConfigAtBoot();
  pin_mode_flag.store(g_app_config.pin_mode);
  ApplyStoredUartSettings();
  active_interface_mode.store(g_app_config.host_interface_mode);
  // The SPI slave link starts here with the stored spi_mode.
  SetUpAttentionLine();
  // The SDK, its workers and the Wi-Fi driver start here; their start hook
  // reports the platform.
  platform_start_report();
  // The system monitor and the watchdog kick are registered here.
  PrintBootBanner();
  CommandQueueInit();
  // Link callbacks, antenna and RF mode, the link check, the LED blink, the
  // rest of the serial core's objects, the stored-network join, user GPIOs
  // and the button thread follow here.
  S2wMainLoop();
}
