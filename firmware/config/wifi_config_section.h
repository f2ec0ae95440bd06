// The store's 830-byte Wi-Fi section as the boot loader and the radio keep it,
// and its rebuild from the configuration record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "firmware/config/config_record.h"

// One stored access point (the station joins the first).
struct __attribute__((packed)) wifi_stored_ap {
  uint8_t ssid_length;
  char ssid[32];
  uint8_t bssid[6];
  uint8_t reserved_39[7];
  uint32_t security;
  uint8_t channel;
  uint8_t reserved_51[5];
  uint8_t key_length;
  char key[64];
};
static_assert(sizeof(wifi_stored_ap) == 121);

// Settings of an access point the module runs (soft AP, configuration AP).
struct __attribute__((packed)) wifi_own_ap {
  uint8_t ssid_length;
  char ssid[32];
  uint32_t security;
  uint8_t channel;
  uint8_t key_length;
  char key[64];
  uint8_t reserved_103[4];
};
static_assert(sizeof(wifi_own_ap) == 107);

struct __attribute__((packed)) wifi_config_section {
  uint8_t configured;
  wifi_stored_ap stored_aps[5];
  wifi_own_ap soft_ap;
  wifi_own_ap config_ap;
  uint32_t country_code;  // first character in bits 0-7, second in 8-15
  uint8_t mac_address[6];
};

#define RAVIO_WIFI_AT(field, offset) static_assert(offsetof(wifi_config_section, field) == (offset))
RAVIO_WIFI_AT(configured, 0);
RAVIO_WIFI_AT(stored_aps, 1);
RAVIO_WIFI_AT(stored_aps[0].ssid_length, 1);
RAVIO_WIFI_AT(stored_aps[0].ssid, 2);
RAVIO_WIFI_AT(stored_aps[0].bssid, 34);
RAVIO_WIFI_AT(stored_aps[0].reserved_39, 40);
RAVIO_WIFI_AT(stored_aps[0].security, 47);
RAVIO_WIFI_AT(stored_aps[0].channel, 51);
RAVIO_WIFI_AT(stored_aps[0].reserved_51, 52);
RAVIO_WIFI_AT(stored_aps[0].key_length, 57);
RAVIO_WIFI_AT(stored_aps[0].key, 58);
RAVIO_WIFI_AT(stored_aps[1], 122);
RAVIO_WIFI_AT(soft_ap, 606);
RAVIO_WIFI_AT(soft_ap.ssid_length, 606);
RAVIO_WIFI_AT(soft_ap.ssid, 607);
RAVIO_WIFI_AT(soft_ap.security, 639);
RAVIO_WIFI_AT(soft_ap.channel, 643);
RAVIO_WIFI_AT(soft_ap.key_length, 644);
RAVIO_WIFI_AT(soft_ap.key, 645);
RAVIO_WIFI_AT(soft_ap.reserved_103, 709);
RAVIO_WIFI_AT(config_ap, 713);
RAVIO_WIFI_AT(country_code, 820);
RAVIO_WIFI_AT(mac_address, 824);
#undef RAVIO_WIFI_AT
static_assert(sizeof(wifi_config_section) == 830);

// Overwrites, in a copy of the section, the bytes the record owns (first
// stored access point, soft AP, country, MAC); every other byte is left.
// Lengths never reach past their fields, whatever the record holds.
void FillWifiSectionFromRecord(const app_config_record& record, wifi_config_section& section);
// Reads the stored section, fills it from the live record and writes it back.
// CONFIG_STORE_OK, or CONFIG_STORE_FAILED when the store refused the write.
int SaveWifiConfig();
// The same from record; the live record is not touched.
int SaveWifiRecord(const app_config_record& record);
// Writes a whole section, a part of one from offset on, or one stored access
// point (index 0-4). CONFIG_STORE_OK or CONFIG_STORE_FAILED.
int SaveWifiSection(const wifi_config_section& section);
int SaveWifiSectionSpan(uint32_t offset, const void* bytes, uint32_t length);
int SaveStoredAp(uint32_t index, const wifi_stored_ap& entry);
