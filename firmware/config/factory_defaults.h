// Factory defaults of the configuration record and the customer variants that
// choose between them.
#pragma once
#include "firmware/config/config_record.h"

enum class customer_variant : uint8_t {
  ostrel,  // also every text that names no variant
  braxvelin,
  vanto,
  keldrim,
  drenoa,
  rurovi,
  talmore,
};

// The names "+MCUSTOM=" accepts, in the order of customer_variant.
constexpr const char* CUSTOMER_VARIANT_NAMES[] = {"OSTREL", "BRAXVELIN", "VANTO",  "KELDRIM",
                                                  "DRENOA", "RUROVI",    "TALMORE"};
constexpr size_t CUSTOMER_VARIANT_COUNT = 7;

// Exact, case-sensitive match of the whole text; anything else is OSTREL.
// Reads no further than the field.
customer_variant CustomerVariantOf(const char (&customer)[20]);
// The variant named by text, or false when text names none of the seven.
bool CustomerVariantFromName(const char* text, customer_variant* out);

// Writes the factory defaults of the record's own variant into the record.
// Fields the defaults do not cover keep their bytes (MAC address, DNS,
// customer, air-command settings, recovery backup and others).
void ApplyFactoryDefaults(app_config_record& record);
// Factory set-up of one user GPIO slot: a push-pull output driven low.
gpio_slot FactoryGpioSlot(size_t index);
// The same on the live record (under the record lock). Saves nothing.
void SetFactoryDefaults();
// Factory reset: the defaults saved, then put into the live record.
// CONFIG_STORE_OK, or CONFIG_STORE_FAILED when the store refused the write,
// with the live record unchanged; the caller confirms and restarts only on
// success (a reset that did not reach the store would be undone by the
// restart).
int SaveFactoryDefaults();

// The BRAXVELIN variant's host link and message settings, which the AP-mode
// launch and the web pages that store a network write into the record they save.
void ApplyBraxvelinHostLink(app_config_record& copy);
