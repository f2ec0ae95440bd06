// The boot loader's function table: the configuration store's three sections
// and the entry into firmware-update mode. Sections are read in place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/store/dct_store.h"

// Boot loader slots. 0 success, anything else failure.
int bootloader_write_app_section(uint32_t offset, const void* data, uint32_t length);
int bootloader_write_wifi_section(uint32_t offset, const void* data, uint32_t length);
int bootloader_write_security_section(uint32_t offset, const void* data, uint32_t length);
int bootloader_write_stored_ap(uint32_t index, const void* entry);
const uint8_t* bootloader_app_section();
const uint8_t* bootloader_wifi_section();
const uint8_t* bootloader_security_section();
// Hands the host link to the boot loader's upload mode; does not return.
[[noreturn]] void bootloader_enter_ota();

// The kit's wrappers: whole-section writes from offset 0 (-1 on failure),
// copies and addresses.
int wiced_dct_write_app_section(const void* data, uint32_t length);
int wiced_dct_write_wifi_config_section(const void* data, uint32_t length);
int wiced_dct_write_security_section(const void* data, uint32_t length);
int dct_read_app_section(void* buffer, uint32_t length);
int dct_read_wifi_config_section(void* buffer);
const uint8_t* dct_get_app_section();
const uint8_t* dct_get_wifi_config_section();
const uint8_t* dct_get_security_section();
void bootloader_start_ota();
