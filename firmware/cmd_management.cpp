// Management commands: the module's own settings.
#include <cstring>

#include "firmware/app_main.h"
#include "firmware/at_commands.h"
#include "firmware/config_record.h"
#include "firmware/messages.h"
#include "firmware/parsers.h"
#include "firmware/wifi_config_section.h"

namespace {

bool IsQuery(const char* args) { return args != nullptr && std::strcmp(args, "?") == 0; }

// Bit 0 rising-edge sampling, bit 1 clock idle high, bit 3 MSB first.
bool IsSpiModeAccepted(uint32_t spi_mode) { return spi_mode <= 3 || (spi_mode >= 8 && spi_mode <= 11); }

constexpr uint32_t INTERFACE_MODE_MAX = 2;
constexpr uint32_t INTERFACE_MODE_UART = 1;

}  // namespace

// Stores the host interface and restarts the module to apply it. Modes 0 and 2 need an SPI mode as
// second field: "2,9" is accepted, "2,5" is refused. Nothing is stored until both fields have
// passed.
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
  uint32_t spi_mode = 0;
  // UART takes no SPI mode: a second field is not read, and 0 is stored.
  if (interface_mode != INTERFACE_MODE_UART) {
    const char* field = NextParam(&cursor);
    if (field == nullptr || ParseDecimal(field, &spi_mode) != RESULT_OK || !IsSpiModeAccepted(spi_mode)) {
      return RESULT_INVALID_INPUT;
    }
  }
  {
    record_guard hold;
    g_app_config.host_interface_mode = static_cast<uint8_t>(interface_mode);
    g_app_config.spi_mode = static_cast<uint8_t>(spi_mode);
  }
  SaveAppConfig();
  SaveWifiConfig();
  // The reply has to go out here, because SystemReboot does not return and no result code reaches
  // the caller.
  KVS2w_StatusNotify(RESULT_OK);
  SystemReboot();
}
