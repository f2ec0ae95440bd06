// The AP-mode launch (system event 105 with argument 1, from the button and
// "+FWEBS"): the stored record is turned into a soft access point with the
// configuration web site, and the module restarts into it.
#pragma once
#include <cstdint>

#include "firmware/config/config_record.h"

constexpr char AP_LAUNCH_ADDRESS[] = "192.168.12.1";
constexpr char AP_LAUNCH_NETMASK[] = "255.255.255.0";
constexpr uint16_t AP_LAUNCH_LOCAL_PORT = 5000;

// The soft-AP name: the customer's prefix and the MAC as 12 upper-case hex
// digits, first byte first.
void ApLaunchSsid(const char (&customer)[20], const uint8_t mac[6], char out[33]);

// Steps of the launch on a copy of the stored record: the soft-AP settings,
// the stored socket and, for BRAXVELIN, its host-link settings.
void BuildApModeLaunchRecord(app_config_record& copy, const char (&customer)[20], const uint8_t mac[6]);

// The whole launch; restarts the module and does not return.
[[noreturn]] void ApModeLaunch();
