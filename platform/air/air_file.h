// The air file: what the simulated radio can hear and how the networks behind
// it behave. TOML; every field has a default, so an empty file is valid (a
// radio that hears nothing). air/example.toml documents every field and is
// also the built-in air of a module started without --air.
//
// IPv4 addresses are u32 with the first octet most significant.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t AIR_SSID_MAX = 32;

// One subnet of the simulated LAN and the loopback subnet that stands for it:
// module address network|host <-> loopback|host.
struct air_address_map {
  uint32_t network = 0;   // e.g. 192.168.12.0
  uint8_t prefix = 24;    // 8-30
  uint32_t loopback = 0;  // e.g. 127.12.0.0, inside 127.0.0.0/8
};

// How an address answers a ping.
struct air_ping_rule {
  uint32_t address = 0;
  bool reply = true;
  uint32_t delay_ms = 1;
};

// What the network's DHCP server hands out; offered false: no answer at all.
struct air_lease {
  bool offered = true;
  uint32_t address = 0;
  uint32_t netmask = 0;
  uint32_t gateway = 0;
  std::vector<uint32_t> dns;  // empty: the answer carries no DNS servers
  uint32_t lease_time_s = 86400;
};

enum class air_wep_auth : uint8_t { open, shared, both };
// How the key handshake of a WPA-family network ends after each association.
enum class air_handshake : uint8_t { complete, fail, silent };

struct air_wps {
  bool push_button = false;  // answers a push-button run while its window is open
  uint32_t window_ms = 120000;
  std::string pin;                  // empty: no PIN method
  std::string ssid;                 // the credentials handed out; empty: the AP's own
  uint32_t security = 0xFFFFFFFFu;  // all ones: the AP's own
  std::string passphrase;
};

struct air_ap {
  std::string ssid;
  uint8_t bssid[6] = {};
  uint8_t channel = 1;
  uint8_t band = 1;  // 0 the 5 GHz band, 1 2.4 GHz
  int16_t rssi = -50;
  uint32_t rate_kbps = 72200;
  uint8_t bss_type = 0;               // 0 infrastructure, 1 ad hoc
  uint32_t security = 0;              // the radio's security value
  std::string passphrase;             // WPA family: 8-63 characters or 64 hex digits
  uint8_t psk[32] = {};               // derived from passphrase and SSID at load
  std::vector<std::string> wep_keys;  // up to 4: 5/13 characters or 10/26 hex digits
  air_wep_auth wep_auth = air_wep_auth::open;
  bool hidden = false;
  bool present = true;     // false: silent until an "ap-up" event
  uint32_t heard = 1;      // results per scan (more than 1: duplicates)
  uint8_t scan_flags = 1;  // flags byte of its scan results
  air_handshake handshake = air_handshake::complete;
  air_address_map map;
  air_lease lease;
  std::vector<air_ping_rule> ping;
  bool ping_default_reply = false;
  air_wps wps;
  uint32_t line = 0;  // where it stands in the file, for messages
};

struct air_softap {
  air_address_map map;
  uint32_t pool_start = 0;  // first address handed to clients
  uint32_t pool_size = 20;
  uint32_t lease_time_s = 86400;
  std::vector<air_ping_rule> ping;
  bool ping_default_reply = false;
};

struct air_p2p_peer {
  uint8_t mac[6] = {};
  std::string name;
  uint8_t channel = 1;
  uint32_t visible_after_ms = 0;
  std::string invitation = "accept";  // "accept", "decline" or "ignore"
  std::string pin;                    // the PIN its group's registrar expects; empty: any
};

// One radio event: from the timeline after after_ms, or from the control socket.
struct air_event {
  uint32_t after_ms = 0;
  std::string action;      // "ap-down", "ap-up", "roam", "deauth", "handshake", "wps-open"
  std::string target;      // SSID or BSSID text; empty: the network joined
  uint32_t status = 0;     // "handshake": the status word
  uint32_t window_ms = 0;  // "wps-open": how long; 0 the AP's window
};

struct air_radio {
  uint8_t mac[6] = {0x02, 0x52, 0x56, 0x80, 0x00, 0x01};
  uint32_t join_ms = 20;       // association time
  uint32_t handshake_ms = 10;  // link event to key-handshake result
  uint8_t tx_power_dbm = 15;
  uint32_t wps_walk_ms = 120000;  // how long a WPS run looks for a registrar
  bool uplink_host = false;       // uplink = "host": other destinations leave the machine
};

struct air_config {
  air_radio radio;
  std::vector<air_ap> aps;
  air_softap softap;
  std::vector<air_p2p_peer> p2p_peers;
  std::vector<air_event> events;
};

// Parses TOML text; name is used in messages ("file:line: field: problem").
// 0, or -1 with the message in error.
int air_parse(const char* text, size_t length, const char* name, air_config* out, std::string* error);
int air_load_file(const char* path, air_config* out, std::string* error);
// The built-in air (air/example.toml as built).
int air_load_default(air_config* out, std::string* error);
extern const char air_default_text[];
extern const size_t air_default_length;

// The WPA PSK of a passphrase: PBKDF2-HMAC-SHA1 over the SSID, 4096 rounds.
void air_derive_psk(const char* passphrase, size_t length, const std::string& ssid, uint8_t psk[32]);

// Shared helpers of the radio's text forms.
// "192.168.12.1" -> address; false for anything else.
bool air_parse_ipv4(const std::string& text, uint32_t* address);
std::string air_ipv4_text(uint32_t address);
// "02:52:56:80:00:01" (either case, ':' or '-') -> bytes.
bool air_parse_mac(const std::string& text, uint8_t mac[6]);
std::string air_mac_text(const uint8_t mac[6]);
// Security names as the module prints them ("WPA2AES") or a number; false if unknown.
bool air_parse_security(const std::string& text, uint32_t* security);
