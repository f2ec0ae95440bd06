// The boot loader's store slots and the kit's wrappers, on the DCT image file.
#include <cstring>

#include "platform/bootloader/bootloader_api.h"
#include "platform/store/dct_store.h"

static_assert(1 + DCT_STORED_AP_COUNT * DCT_STORED_AP_SIZE <= DCT_WIFI_SECTION_SIZE);

int bootloader_write_app_section(uint32_t offset, const void* data, uint32_t length) {
  return dct_store_write(DCT_SECTION_APP, offset, data, length);
}

int bootloader_write_wifi_section(uint32_t offset, const void* data, uint32_t length) {
  return dct_store_write(DCT_SECTION_WIFI, offset, data, length);
}

int bootloader_write_security_section(uint32_t offset, const void* data, uint32_t length) {
  return dct_store_write(DCT_SECTION_SECURITY, offset, data, length);
}

// Stored access points lie from byte 1 of the Wi-Fi section, after the
// configured flag.
int bootloader_write_stored_ap(uint32_t index, const void* entry) {
  if (index >= DCT_STORED_AP_COUNT || entry == nullptr) return -1;
  return dct_store_write(DCT_SECTION_WIFI, 1 + index * DCT_STORED_AP_SIZE, entry, DCT_STORED_AP_SIZE);
}

const uint8_t* bootloader_app_section() { return dct_store_section(DCT_SECTION_APP); }
const uint8_t* bootloader_wifi_section() { return dct_store_section(DCT_SECTION_WIFI); }
const uint8_t* bootloader_security_section() { return dct_store_section(DCT_SECTION_SECURITY); }

int wiced_dct_write_app_section(const void* data, uint32_t length) {
  return bootloader_write_app_section(0, data, length) == 0 ? 0 : -1;
}

int wiced_dct_write_wifi_config_section(const void* data, uint32_t length) {
  return bootloader_write_wifi_section(0, data, length) == 0 ? 0 : -1;
}

int wiced_dct_write_security_section(const void* data, uint32_t length) {
  return bootloader_write_security_section(0, data, length) == 0 ? 0 : -1;
}

// A request for more than the section holds is refused rather than read
// past its end.
int dct_read_app_section(void* buffer, uint32_t length) {
  if (buffer == nullptr || length > DCT_APP_SECTION_SIZE) return -1;
  return dct_store_read(DCT_SECTION_APP, 0, buffer, length);
}

int dct_read_wifi_config_section(void* buffer) {
  if (buffer == nullptr) return -1;
  return dct_store_read(DCT_SECTION_WIFI, 0, buffer, DCT_WIFI_SECTION_SIZE);
}

const uint8_t* dct_get_app_section() { return bootloader_app_section(); }
const uint8_t* dct_get_wifi_config_section() { return bootloader_wifi_section(); }
const uint8_t* dct_get_security_section() { return bootloader_security_section(); }
