/*
 * Decides from the configuration record whether both LEDs blink, then blocks the caller for 3 x (5
 * + 50) = 165 ms.
 */
#include "firmware/app/startup_leds.h"

#include <cstdint>

#include "firmware/base/leds.h"
#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"

namespace {

constexpr uint32_t STARTUP_BLINKS = 3;
constexpr uint32_t STARTUP_LIT_MS = 5;
constexpr uint8_t STARTUP_DARK_MS = 50;

}  // namespace

void StartupLedIndicate() {
  bool skip = false;
  {
    // The guard's scope ends before the blinks.
    record_guard hold;
    skip = CustomerVariantOf(g_app_config.customer) == customer_variant::vanto && g_app_config.ap_mode_followup == 1;
  }
  if (!skip) LedIndicate(LED_BOTH, 1, STARTUP_BLINKS, STARTUP_LIT_MS, STARTUP_DARK_MS, 0);
}
