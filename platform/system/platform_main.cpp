// The virtual module's start, shared by ravio800-fw and the platform's test
// firmware: everything main() does before the firmware runs.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/radio/radio_platform.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/store/dct_store.h"
#include "platform/store/file_replace.h"
#include "platform/system/platform_internal.h"
#include "platform/system/platform_main.h"
#include "platform/system/system.h"
#include "platform/uart/host_uart.h"
#include "platform/uart/spi_endpoint.h"

namespace {

constexpr uint8_t APP_THREAD_PRIORITY = 7;
constexpr uint32_t APP_THREAD_STACK_BYTES = 6144;

void (*entry_of_firmware)() = nullptr;

void run_application(uint32_t) { entry_of_firmware(); }

}  // namespace

int platform_main(int argc, char** argv, void (*firmware_entry)()) {
  entry_of_firmware = firmware_entry;
  platform_system_init(argc, argv);
  char error[512] = "";
  switch (platform_parse_options(argc, argv, isatty(STDIN_FILENO) != 0, error, sizeof error)) {
    case PLATFORM_OPTIONS_HELP: fputs(platform_usage_text(), stdout); return 0;
    case PLATFORM_OPTIONS_BAD: fprintf(stderr, "%s: %s\n", PLATFORM_PROGRAM_NAME, error); return 2;
    case PLATFORM_OPTIONS_OK: break;
  }
  const platform_options& options = platform_get_options();
  // Nothing writes the flash file yet: what a killed upload left is stale.
  if (options.flash_path != nullptr && options.flash_path[0] != '\0') remove_stale_replacements(options.flash_path);
  if (dct_store_open(options.store_path, error, sizeof error) == DCT_OPEN_UNUSABLE) {
    fprintf(stderr, "%s: %s\n", PLATFORM_PROGRAM_NAME, error);
    return 1;
  }
  platform_install_exit_handlers();
  if (host_uart_open(options.uart_spec, error, sizeof error) != 0) {
    fprintf(stderr, "%s: %s\n", PLATFORM_PROGRAM_NAME, error);
    platform_exit(1);
  }
  if (spi_endpoint_open(options.spi_path, error, sizeof error) != 0) {
    fprintf(stderr, "%s: %s\n", PLATFORM_PROGRAM_NAME, error);
    platform_exit(1);
  }
  // The air, the radio and the control socket; a bad air file ends the start here.
  int port_offset = 0;
  std::string radio_error;
  if (radio_platform_start(options, &port_offset, &radio_error) != 0) {
    fprintf(stderr, "%s: %s\n", PLATFORM_PROGRAM_NAME, radio_error.c_str());
    platform_exit(1);
  }
  platform_log("port offset %d", port_offset);
  platform_report_start();

  wiced_thread_t app_thread;
  if (wiced_rtos_create_thread(&app_thread, APP_THREAD_PRIORITY, "app thread", run_application, APP_THREAD_STACK_BYTES,
                               0) != RTOS_SUCCESS) {
    platform_log("cannot start the app thread");
    platform_exit(1);
  }
  // The firmware never returns; the process ends through platform_exit,
  // a signal or a reset.
  for (;;) pause();
}
