// Records the simulated radio shares with the firmware, in their stored
// byte layouts (little-endian, packed): the SSID record, the access-point
// details that a specific join takes, the scan result the driver writes into
// the caller's slot, and the link event header.
#pragma once
#include <cstddef>
#include <cstdint>

// Results of the radio's calls.
enum radio_result : int {
  RADIO_SUCCESS = 0,
  RADIO_ERROR = -1,
  RADIO_BAD_ARGUMENT = -2,
  RADIO_NETWORK_NOT_FOUND = -3,
  RADIO_SECURITY_MISMATCH = -4,
  RADIO_KEY_REJECTED = -5,
  RADIO_BUSY = -6,
  RADIO_BAD_CHANNEL = -7,
  RADIO_NOT_JOINED = -8,
  RADIO_NOT_RUNNING = -9,
  RADIO_UNSUPPORTED = -10,
};

// Security values.
constexpr uint32_t RADIO_SECURITY_OPEN = 0;
constexpr uint32_t RADIO_SECURITY_WEP_OPEN = 0x00000001u;
constexpr uint32_t RADIO_SECURITY_WEP_SHARED = 0x00008001u;
constexpr uint32_t RADIO_SECURITY_WPA_TKIP = 0x00200002u;
constexpr uint32_t RADIO_SECURITY_WPA_AES = 0x00200004u;
constexpr uint32_t RADIO_SECURITY_WPA2_TKIP = 0x00400002u;
constexpr uint32_t RADIO_SECURITY_WPA2_AES = 0x00400004u;
constexpr uint32_t RADIO_SECURITY_WPA2_MIXED = 0x00400006u;
constexpr uint32_t RADIO_SECURITY_WPA_BIT = 0x00200000u;
constexpr uint32_t RADIO_SECURITY_WPA2_BIT = 0x00400000u;
constexpr uint32_t RADIO_SECURITY_TKIP_BIT = 0x00000002u;
constexpr uint32_t RADIO_SECURITY_AES_BIT = 0x00000004u;
constexpr uint32_t RADIO_SECURITY_UNKNOWN = 0xFFFFFFFFu;

constexpr size_t RADIO_SSID_MAX = 32;
constexpr size_t RADIO_KEY_MAX = 64;

// Interfaces.
constexpr uint8_t RADIO_INTERFACE_STATION = 0;
constexpr uint8_t RADIO_INTERFACE_SOFTAP = 1;
constexpr uint8_t RADIO_INTERFACE_CONFIG_AP = 3;

#pragma pack(push, 1)

struct radio_ssid {
  uint8_t length;
  uint8_t value[RADIO_SSID_MAX];
};
static_assert(sizeof(radio_ssid) == 33);
static_assert(offsetof(radio_ssid, value) == 1);

struct radio_mac {
  uint8_t octet[6];
};
static_assert(sizeof(radio_mac) == 6);

// What the radio knows of one access point; the common head of the join
// details and the scan result.
struct radio_bss_info {
  radio_ssid ssid;
  radio_mac bssid;
  int16_t signal_strength;  // dBm
  uint32_t max_data_rate;   // kbit/s
  uint8_t bss_type;         // 0 infrastructure, 1 ad hoc
  uint32_t security;
  uint8_t channel;
  uint8_t band;  // 0 the 5 GHz band, otherwise 2.4 GHz
};
static_assert(sizeof(radio_bss_info) == 52);
static_assert(offsetof(radio_bss_info, bssid) == 33);
static_assert(offsetof(radio_bss_info, signal_strength) == 39);
static_assert(offsetof(radio_bss_info, max_data_rate) == 41);
static_assert(offsetof(radio_bss_info, bss_type) == 45);
static_assert(offsetof(radio_bss_info, security) == 46);
static_assert(offsetof(radio_bss_info, channel) == 50);
static_assert(offsetof(radio_bss_info, band) == 51);

// What wifi_join_specific takes: the stored access point's first 56 bytes.
struct radio_ap_details {
  radio_bss_info info;
  uint8_t spare[4];
};
static_assert(sizeof(radio_ap_details) == 56);
static_assert(offsetof(radio_ap_details, spare) == 52);

// What the driver writes into the entry a scan slot points at: exactly these
// 53 bytes, never more, so callers may keep their own fields behind them.
struct radio_scan_result {
  radio_bss_info info;
  uint8_t flags;  // RADIO_SCAN_FLAG_*
};
static_assert(sizeof(radio_scan_result) == 53);
static_assert(offsetof(radio_scan_result, flags) == 52);

// Link event header as handed to the registered handler.
struct radio_event_header {
  uint16_t version;
  uint16_t flags;       // bit 0: link up
  uint32_t event_type;  // RADIO_EVENT_*
  uint32_t status;
  uint32_t reason;
  uint32_t auth_type;
  uint32_t data_length;
  radio_mac peer;
  uint8_t interface;  // 0 station
  uint8_t bss_index;
};
static_assert(sizeof(radio_event_header) == 32);
static_assert(offsetof(radio_event_header, flags) == 2);
static_assert(offsetof(radio_event_header, event_type) == 4);
static_assert(offsetof(radio_event_header, status) == 8);
static_assert(offsetof(radio_event_header, interface) == 30);

#pragma pack(pop)

// Scan result flags: a full answer to the probe, or a beacon that a later
// answer of the same access point may complete.
constexpr uint8_t RADIO_SCAN_FLAG_BEACON = 0;
constexpr uint8_t RADIO_SCAN_FLAG_PROBE_RESPONSE = 1;

constexpr uint16_t RADIO_EVENT_FLAG_LINK = 0x0001;

// Event numbers.
constexpr uint32_t RADIO_EVENT_DEAUTHENTICATED = 6;
constexpr uint32_t RADIO_EVENT_LINK = 16;
constexpr uint32_t RADIO_EVENT_ROAM = 19;
constexpr uint32_t RADIO_EVENT_KEY_HANDSHAKE = 46;
constexpr uint32_t RADIO_EVENT_LIST_END = 0xFFFFFFFFu;

// Status words of the key-handshake event.
constexpr uint32_t RADIO_HANDSHAKE_STARTED = 0x105;
constexpr uint32_t RADIO_HANDSHAKE_COMPLETE = 0x106;
constexpr uint32_t RADIO_HANDSHAKE_FAILED = 0x107;
constexpr uint32_t RADIO_HANDSHAKE_GROUP_KEY = 0x108;
