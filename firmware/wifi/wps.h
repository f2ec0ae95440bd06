// WPS: "+WWPS=" and WpsJoin, which obtain an access point's credentials by
// push button or PIN and store them as the station settings for the next
// "+WJOIN".
#pragma once
#include <cstdint>

#include "firmware/config/config_record.h"
#include "firmware/config/wifi_config_section.h"
#include "platform/radio/radio_wps.h"

// What the enrollee tells the access point about the module.
extern const wps_device_info wps_device_details;

// Results of WpsJoin besides the enrollee's own: credentials that do not fit
// the stored fields, and a store that refused the write.
constexpr int WPS_JOIN_CREDENTIAL_REFUSED = 16;
constexpr int WPS_JOIN_STORE_FAILED = 17;

// Mode WPS_PUSH_BUTTON_MODE or WPS_PIN_MODE; an empty PIN runs with the
// default PIN. 0 once the credentials are stored, else the failure.
int WpsJoin(uint8_t mode, const char* pin);

// The received credentials as the first stored access point (BSSID, channel
// and the other bytes zero) and as the record's station settings (station
// mode, stale BSSID and channel cleared). 0, or WPS_JOIN_CREDENTIAL_REFUSED
// for an SSID of 0 or more than 32 bytes or a key longer than 64; nothing is
// written then.
int ApplyWpsCredential(const wps_credential& credential, wifi_stored_ap* stored_ap, app_config_record* record);
