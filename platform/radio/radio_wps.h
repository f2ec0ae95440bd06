// The radio's WPS enrollee: obtains the credentials of an access point by
// push button or PIN. Access points answer as the air file says (their wps
// table); the control socket's "wps-open" opens a push-button window.
//
// The run blocks the caller for up to the air's WPS walk time while no
// registrar answers; an overlap of push-button windows or a PIN the access
// point does not expect ends it at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/air/air_file.h"
#include "platform/radio/radio_types.h"

#pragma pack(push, 1)

// One set of credentials as the enrollee hands them over. The lengths are
// the ones the access point declared: a careless or hostile registrar may
// declare more than the fields hold, so readers check them before copying.
// The enrollee itself never writes past a field.
struct wps_credential {
  radio_ssid ssid;
  uint8_t spare_33[3];
  uint32_t security;
  uint8_t passphrase[64];  // passphrase or 64 hex digits
  uint16_t passphrase_length;
  uint8_t spare_106[2];
};
static_assert(sizeof(wps_credential) == 108);
static_assert(offsetof(wps_credential, spare_33) == 33);
static_assert(offsetof(wps_credential, security) == 36);
static_assert(offsetof(wps_credential, passphrase) == 40);
static_assert(offsetof(wps_credential, passphrase_length) == 104);
static_assert(offsetof(wps_credential, spare_106) == 106);

// What the enrollee tells the registrar about the device.
struct wps_device_info {
  uint32_t device_category;  // category in the high half, sub-category in the low
  char device_name[32];
  char manufacturer[64];
  char model_name[32];
  char model_number[32];
  char serial_number[32];
  uint16_t config_methods;
};

#pragma pack(pop)

constexpr uint8_t WPS_PUSH_BUTTON_MODE = 0;
constexpr uint8_t WPS_PIN_MODE = 1;
constexpr size_t WPS_PIN_MAX = 8;

// Results of a WPS run (0 success).
enum wps_result : int {
  WPS_RESULT_SUCCESS = 0,
  WPS_RESULT_TIMEOUT = 1,       // no registrar answered within the walk time
  WPS_RESULT_PBC_OVERLAP = 2,   // more than one push-button window open
  WPS_RESULT_PIN_REJECTED = 3,  // the registrar expects another PIN
  WPS_RESULT_BAD_ARGUMENT = 4,
  WPS_RESULT_ABORTED = 5,         // the radio stopped meanwhile
  WPS_RESULT_NO_GROUP_OWNER = 6,  // Wi-Fi Direct: the group owner is not there
};

// Runs the enrollee in mode WPS_PUSH_BUTTON_MODE or WPS_PIN_MODE (pin: up to
// 8 characters, required for the PIN mode, ignored for the push button).
// Fills the first of credential_count records (at least 1); the rest are
// left. 0 when credentials were received, else a wps_result.
int wps_enrollee(uint8_t mode, const wps_device_info* details, const char* pin, wps_credential* credentials,
                 uint16_t credential_count);

// True while a run is looking for a registrar (for the radio's state text).
bool radio_wps_running();
// The credentials the access point hands out (its wps table, else its own
// network's), lengths as declared.
void radio_wps_fill_credential(const air_ap& ap, wps_credential* out);
