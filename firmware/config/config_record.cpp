#include "firmware/config/config_record.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "firmware/base/messages.h"
#include "firmware/config/factory_defaults.h"
#include "firmware/config/wifi_config_section.h"
#include "platform/bootloader/bootloader_api.h"

static_assert(CONFIG_RECORD_SIZE == DCT_APP_SECTION_SIZE);

app_config_record g_app_config;

namespace {

// Printing reads its level from the record from the first print on.
[[maybe_unused]] const bool message_level_bound = (SetPrintLevelSource(&g_app_config.message_level), true);

std::recursive_mutex record_mutex;

// Forces the NUL of a text field; true when the field had none.
template <size_t N>
bool terminate_text(char (&field)[N]) {
  if (std::memchr(field, '\0', N) != nullptr) return false;
  field[N - 1] = '\0';
  return true;
}

template <typename T>
bool clamp_to(T& value, T low, T high) {
  if (value < low) {
    value = low;
    return true;
  }
  if (value > high) {
    value = high;
    return true;
  }
  return false;
}

template <typename T, size_t N>
bool replace_unless_one_of(T& value, const T (&allowed)[N], T replacement) {
  for (T a : allowed) {
    if (value == a) return false;
  }
  value = replacement;
  return true;
}

// Character fields without a NUL: any character outside [low, high] becomes
// the factory character.
template <size_t N>
bool repair_chars(char (&field)[N], char low, char high, char replacement) {
  bool repaired = false;
  for (char& c : field) {
    if (c < low || c > high) {
      c = replacement;
      repaired = true;
    }
  }
  return repaired;
}

constexpr uint8_t kMaxKeyLength = 64;
constexpr uint32_t kFirstBoardPin = 1;
constexpr uint32_t kLastBoardPin = 39;
constexpr uint32_t kLastGpioMode = 5;

}  // namespace

void record_lock() { record_mutex.lock(); }
void record_unlock() { record_mutex.unlock(); }

size_t ConfigTextLength(const char* field, size_t size) {
  const void* nul = std::memchr(field, '\0', size);
  return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - field) : size;
}

void ConfigTextSet(char* field, size_t size, const char* text) {
  if (size == 0) return;
  const size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

int SanitizeConfigRecord(app_config_record& r) {
  int repaired = 0;
  auto count = [&repaired](bool changed) { repaired += changed ? 1 : 0; };

  count(terminate_text(r.sta_ssid));
  count(terminate_text(r.sta_bssid));
  count(terminate_text(r.ip_address));
  count(terminate_text(r.subnet_mask));
  count(terminate_text(r.gateway));
  count(terminate_text(r.country));
  count(terminate_text(r.dns1));
  count(terminate_text(r.dns2));
  count(terminate_text(r.scon_open_type));
  count(terminate_text(r.scon_socket_type));
  count(terminate_text(r.scon_remote_ip));
  count(terminate_text(r.ap_ssid));
  count(terminate_text(r.webs_start_type));
  count(terminate_text(r.web_user));
  count(terminate_text(r.web_password));
  count(terminate_text(r.customer));
  count(terminate_text(r.aircmd_open_type));
  count(terminate_text(r.check_data));
  count(terminate_text(r.domain_name));
  // The five framing characters may themselves be NUL; only the sixth byte
  // is the terminator.
  if (r.sform_chars[5] != '\0') {
    r.sform_chars[5] = '\0';
    count(true);
  }

  recovery_backup_block& b = r.recovery_backup;
  count(terminate_text(b.ap_ssid));
  count(terminate_text(b.ip_address));
  count(terminate_text(b.subnet_mask));
  count(terminate_text(b.gateway));
  count(terminate_text(b.scon_open_type));
  count(terminate_text(b.scon_socket_type));
  count(terminate_text(b.scon_remote_ip));
  uint8_t backup_key_length = b.ap_key_length;
  count(clamp_to<uint8_t>(backup_key_length, 0, kMaxKeyLength));
  b.ap_key_length = backup_key_length;

  // Key fields are bytes with a length (a 64-digit hex key fills the field).
  count(clamp_to<uint8_t>(r.sta_key_length, 0, kMaxKeyLength));
  count(clamp_to<uint8_t>(r.ap_key_length, 0, kMaxKeyLength));

  // Level 0 (silent) is a stored state the print routines know; above 3
  // there is nothing.
  count(clamp_to<uint8_t>(r.message_level, 0, 3));
  count(clamp_to<uint8_t>(r.echo, 0, 1));
  if (r.host_interface_mode > 2) {
    r.host_interface_mode = 0;
    count(true);
  }
  if (r.wifi_mode > 1) {
    r.wifi_mode = 0;
    count(true);
  }

  // A UART with another frame than the peripheral knows, no baud rate or
  // neither direction enabled would cut the host off for good.
  if (r.uart_baud == 0) {
    r.uart_baud = 115200;
    count(true);
  }
  count(replace_unless_one_of<uint16_t>(r.uart_word_length, {0, 0x1000}, 0));
  count(replace_unless_one_of<uint16_t>(r.uart_stop_bits, {0, 0x1000, 0x2000, 0x3000}, 0));
  count(replace_unless_one_of<uint16_t>(r.uart_parity, {0, 0x400, 0x600}, 0));
  count(replace_unless_one_of<uint16_t>(r.uart_mode, {4, 8, 12}, 12));
  count(replace_unless_one_of<uint16_t>(r.uart_flow_control, {0, 0x300}, 0));

  // Characters that select per-event and per-field behaviour by value.
  count(repair_chars(r.event_format, '0', '2', '1'));
  count(repair_chars(r.sform_flags, '0', '1', '1'));
  count(repair_chars(r.web_menu_mask, '0', '9', '1'));

  // The pin numbers a board GPIO table by (pin - 1).
  for (size_t i = 0; i < GPIO_SLOT_COUNT; ++i) {
    gpio_slot& slot = r.gpio_slots[i];
    if (slot.pin < kFirstBoardPin || slot.pin > kLastBoardPin || slot.mode > kLastGpioMode || slot.is_output > 1) {
      slot = FactoryGpioSlot(i);
      count(true);
    }
  }
  return repaired;
}

namespace {

// Loads and repairs; the number of repaired fields goes to *repaired.
int load_app_config(int* repaired) {
  app_config_record loaded;
  if (dct_read_app_section(&loaded, sizeof(loaded)) != 0) return CONFIG_STORE_FAILED;
  *repaired = SanitizeConfigRecord(loaded);
  record_guard guard;
  g_app_config = loaded;
  return CONFIG_STORE_OK;
}

}  // namespace

int LoadAppConfig() {
  int repaired = 0;
  const int result = load_app_config(&repaired);
  if (repaired > 0) PrintError("LoadAppConfig : %d damaged fields repaired", repaired);
  return result;
}

int SaveAppRecord(const app_config_record& record) {
  if (wiced_dct_write_app_section(&record, sizeof(record)) != 0) return CONFIG_STORE_FAILED;
  return CONFIG_STORE_OK;
}

int SaveAppRecordSpan(uint32_t offset, const void* bytes, uint32_t length) {
  if (bootloader_write_app_section(offset, bytes, length) != 0) return CONFIG_STORE_FAILED;
  return CONFIG_STORE_OK;
}

int SaveAppConfig() {
  app_config_record snapshot;
  {
    record_guard guard;
    snapshot = g_app_config;
  }
  return SaveAppRecord(snapshot);
}

int LoadConfigAtBoot() {
  // A store that cannot be read leaves the record blank, so the version
  // check below gives it the factory defaults.
  int repaired = 0;
  if (load_app_config(&repaired) != CONFIG_STORE_OK) PrintError("LoadConfigAtBoot : store read failed");
  int result = CONFIG_STORE_OK;
  bool version_matches;
  {
    record_guard guard;
    version_matches = std::memcmp(g_app_config.version, CONFIG_RECORD_VERSION, sizeof(CONFIG_RECORD_VERSION)) == 0;
    if (!version_matches) ApplyFactoryDefaults(g_app_config);
  }
  // Repairs matter only in a record that is used; a blank or foreign one is
  // replaced by the defaults anyway.
  if (version_matches && repaired > 0) {
    PrintError("LoadConfigAtBoot : %d damaged fields repaired", repaired);
  }
  if (!version_matches && SaveAppConfig() != CONFIG_STORE_OK) {
    PrintError("LoadConfigAtBoot : saving the factory defaults failed");
    result = CONFIG_STORE_FAILED;
  }
  if (SaveWifiConfig() != CONFIG_STORE_OK) {
    PrintError("LoadConfigAtBoot : writing the Wi-Fi section failed");
    result = CONFIG_STORE_FAILED;
  }
  return result;
}
