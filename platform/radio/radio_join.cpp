// Joining and leaving a network, and the soft AP. The key a join brings is
// really checked against the access point's: WPA passphrases through the
// same PBKDF2 derivation the air file's PSKs come from, WEP keys byte by byte
// under the authentication the access point allows.
#include <cctype>
#include <cstring>
#include <thread>

#include "platform/lan/lan_map.h"
#include "platform/radio/radio_internal.h"

namespace {

// Decides whether a station gets onto a network and runs the soft AP beside it. Both join calls
// check their arguments, give up the present association and sleep for the association time
// without the lock; then they pick an access point and pass it to associate, which compares
// security first and key second and records the join if both fit. The soft AP has its own flag and
// its own attached network. The wifi_ functions take the radio's mutex themselves, so they must be
// called without it, while leave_locked and associate expect it held.
void derive_psk(const uint8_t* passphrase, size_t length, const std::string& ssid, uint8_t psk[32]) {
  air_derive_psk(reinterpret_cast<const char*>(passphrase), length, ssid, psk);
}

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// out needs room for length / 2 bytes and may be partly written when the result is false. "4a"
// becomes 4 * 16 + 10 = 74.
bool hex_to_bytes(const uint8_t* text, size_t length, uint8_t* out) {
  if (length % 2 != 0) return false;
  for (size_t i = 0; i < length / 2; ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// A WPA key is a passphrase of 8-63 characters or the PSK as 64 hex digits.
bool wpa_key_form_valid(const uint8_t* key, uint8_t length) {
  uint8_t psk[32];
  if (length == 64) return hex_to_bytes(key, 64, psk);
  return length >= 8 && length <= 63;
}

// The length tells the two forms apart: 64 is the PSK itself, 8 to 63 a passphrase. The SSID goes
// into the derivation, so one passphrase gives different PSKs on differently named networks. A
// null key comes with length 0 and is refused before it is read.
bool wpa_key_matches(const air_ap& ap, const uint8_t* key, uint8_t length) {
  uint8_t psk[32];
  if (length == 64) {
    if (!hex_to_bytes(key, 64, psk)) return false;
  } else if (length >= 8 && length <= 63) {
    derive_psk(key, length, ap.ssid, psk);
  } else {
    return false;
  }
  return std::memcmp(psk, ap.psk, 32) == 0;
}

// The module hands WEP keys over as stored: key index, key length, key bytes.
bool wep_key_matches(const air_ap& ap, const uint8_t* key, uint8_t length) {
  // Guards the two header bytes read next, and with them a null key, whose length is 0.
  if (length < 2) return false;
  uint8_t index = key[0], key_length = key[1];
  // Both lengths must agree: a 5-byte key arrives as 7 bytes, a 13-byte key as 15.
  if ((key_length != 5 && key_length != 13) || key_length + 2 != length) return false;
  if (index >= ap.wep_keys.size()) return false;
  const std::string& expected = ap.wep_keys[index];
  uint8_t expected_bytes[13];
  size_t expected_length = expected.size();
  // Configured keys of 10 or 26 characters are hex digits for 5 or 13 bytes.
  if (expected_length == 10 || expected_length == 26) {
    hex_to_bytes(reinterpret_cast<const uint8_t*>(expected.data()), expected_length, expected_bytes);
    expected_length /= 2;
  } else {
    std::memcpy(expected_bytes, expected.data(), expected_length);
  }
  return expected_length == key_length && std::memcmp(expected_bytes, key + 2, key_length) == 0;
}

// Does a join asking for security reach an access point configured with
// ap.security? Returns RADIO_SUCCESS or why not.
int check_security(const air_ap& ap, uint32_t security) {
  if (security == RADIO_SECURITY_OPEN)
    return ap.security == RADIO_SECURITY_OPEN ? RADIO_SUCCESS : RADIO_SECURITY_MISMATCH;
  if (radio_is_wep(security)) {
    if (!radio_is_wep(ap.security)) return RADIO_SECURITY_MISMATCH;
    // The authentication comes from wep_auth, not from which WEP constant the access point
    // carries; that one just says it is WEP.
    bool shared = security == RADIO_SECURITY_WEP_SHARED;
    bool allowed = ap.wep_auth == air_wep_auth::both ||
                   (shared ? ap.wep_auth == air_wep_auth::shared : ap.wep_auth == air_wep_auth::open);
    return allowed ? RADIO_SUCCESS : RADIO_SECURITY_MISMATCH;
  }
  if (radio_is_wpa_family(security)) {
    if (!radio_is_wpa_family(ap.security)) return RADIO_SECURITY_MISMATCH;
    uint32_t versions = RADIO_SECURITY_WPA_BIT | RADIO_SECURITY_WPA2_BIT;
    uint32_t ciphers = RADIO_SECURITY_TKIP_BIT | RADIO_SECURITY_AES_BIT;
    // Version and cipher must each overlap. Asking for WPA2 and AES fits an access point with
    // WPA2, TKIP and AES; asking for WPA and AES there shares the cipher but no version, and
    // fails.
    if ((security & ap.security & versions) == 0 || (security & ap.security & ciphers) == 0) {
      return RADIO_SECURITY_MISMATCH;
    }
    return RADIO_SUCCESS;
  }
  return RADIO_BAD_ARGUMENT;
}

// Goes by the security asked for, which check_security has already matched to the access point's
// family. An open network ignores any key.
int check_key(const air_ap& ap, uint32_t security, const uint8_t* key, uint8_t length) {
  if (radio_is_wep(security)) return wep_key_matches(ap, key, length) ? RADIO_SUCCESS : RADIO_KEY_REJECTED;
  if (radio_is_wpa_family(security)) return wpa_key_matches(ap, key, length) ? RADIO_SUCCESS : RADIO_KEY_REJECTED;
  return RADIO_SUCCESS;
}

void leave_locked(radio_state& r) {
  // Without an association nothing changes, not even the generation. Otherwise the new generation
  // cancels pending link and handshake reports; no event is sent for leaving.
  if (r.joined_ap < 0) return;
  r.joined_ap = -1;
  r.link_up = false;
  r.link_returning = false;
  ++r.generation;
  radio_detach_station();
}

int associate(radio_state& r, int ap_index, uint32_t security, const uint8_t* key, uint8_t key_length) {
  const air_ap& ap = r.air.aps[ap_index];
  int result = check_security(ap, security);
  if (result == RADIO_SUCCESS) result = check_key(ap, security, key, key_length);
  // On failure the station stays unjoined, since begin_join has already dropped the old
  // association.
  if (result != RADIO_SUCCESS) return result;
  r.joined_ap = ap_index;
  r.link_up = true;
  r.link_returning = false;
  // Reports queued for an earlier association no longer match from here on. Success is told by the
  // return value; no link event is posted.
  ++r.generation;
  radio_attach_station(ap_index);
  return RADIO_SUCCESS;
}

// A null key passes with length 0, as an open network needs none.
bool key_arguments_valid(const uint8_t* key, uint8_t key_length) {
  return key_length <= RADIO_KEY_MAX && (key != nullptr || key_length == 0);
}

// A join attempt starts by leaving, then spends the association time on air.
bool begin_join() {
  radio_state& r = radio();
  uint32_t join_ms;
  {
    // The lock ends with this block, so the driver thread and other callers can go on while the
    // join sleeps.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.started) return false;
    leave_locked(r);
    join_ms = r.air.radio.join_ms;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(join_ms));
  return true;
}

// Country codes hold the first letter in the low byte; "JP" allows channel 14, others end at 13.
uint8_t softap_max_channel(uint32_t country) {
  return (country & 0xFF) == 'J' && ((country >> 8) & 0xFF) == 'P' ? 14 : 13;
}

}  // namespace

int wifi_join(const radio_ssid* ssid, uint32_t security, const uint8_t* key, uint8_t key_length) {
  if (!radio_ssid_valid(ssid) || !key_arguments_valid(key, key_length)) return RADIO_BAD_ARGUMENT;
  std::string name = radio_ssid_text(*ssid);
  if (!begin_join()) return RADIO_ERROR;
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The strongest access point of the name whose security the station asks
  // for; when none has it, the strongest of the name tells why not.
  int best = -1;
  // Say "home" is open at -40 and WPA2 at -70, and WPA2 is asked for: best is the first,
  // best_matching the second, and the second is joined. With the open one alone, associate gets it
  // and returns RADIO_SECURITY_MISMATCH.
  int best_matching = -1;
  for (size_t i = 0; i < r.air.aps.size(); ++i) {
    const air_ap& ap = r.air.aps[i];
    if (!ap.present || ap.ssid != name) continue;
    if (best < 0 || ap.rssi > r.air.aps[best].rssi) best = static_cast<int>(i);
    if (check_security(ap, security) != RADIO_SUCCESS) continue;
    if (best_matching < 0 || ap.rssi > r.air.aps[best_matching].rssi) best_matching = static_cast<int>(i);
  }
  if (best < 0) return RADIO_NETWORK_NOT_FOUND;
  // The key plays no part in the choice; if it is rejected, no other access point is tried.
  return associate(r, best_matching >= 0 ? best_matching : best, security, key, key_length);
}

int wifi_join_specific(const radio_ap_details* details, const uint8_t* key, uint8_t key_length) {
  if (details == nullptr) return RADIO_BAD_ARGUMENT;
  radio_bss_info info;
  // Copied bytewise, so the fields are read from an aligned local whatever the alignment of
  // details.
  std::memcpy(&info, &details->info, sizeof info);
  if (!radio_ssid_valid(&info.ssid) || !key_arguments_valid(key, key_length)) return RADIO_BAD_ARGUMENT;
  std::string name = radio_ssid_text(info.ssid);
  if (!begin_join()) return RADIO_ERROR;
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (size_t i = 0; i < r.air.aps.size(); ++i) {
    const air_ap& ap = r.air.aps[i];
    // SSID, channel and BSSID must all fit, so details with an outdated channel end in
    // RADIO_NETWORK_NOT_FOUND.
    if (ap.present && ap.ssid == name && ap.channel == info.channel &&
        std::memcmp(ap.bssid, info.bssid.octet, 6) == 0) {
      return associate(r, static_cast<int>(i), info.security, key, key_length);
    }
  }
  return RADIO_NETWORK_NOT_FOUND;
}

int wifi_leave() {
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  leave_locked(r);
  return RADIO_SUCCESS;
}

int wifi_start_ap(const radio_ssid* ssid, uint32_t security, const uint8_t* key, uint8_t key_length, uint8_t channel) {
  if (!radio_ssid_valid(ssid) || !key_arguments_valid(key, key_length)) return RADIO_BAD_ARGUMENT;
  if (radio_is_wep(security)) return RADIO_UNSUPPORTED;
  switch (security) {
    case RADIO_SECURITY_OPEN: break;
    case RADIO_SECURITY_WPA_TKIP:
    case RADIO_SECURITY_WPA_AES:
    case RADIO_SECURITY_WPA2_TKIP:
    case RADIO_SECURITY_WPA2_AES:
    case RADIO_SECURITY_WPA2_MIXED:
      // There is no configured key to compare with, so just the form is checked: 8 to 63
      // characters or 64 hex digits.
      if (!wpa_key_form_valid(key, key_length)) return RADIO_KEY_REJECTED;
      break;
    default: return RADIO_BAD_ARGUMENT;
  }
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.started) return RADIO_ERROR;
  // Checked under the lock because the upper limit depends on the country setting.
  if (channel < 1 || channel > softap_max_channel(r.country)) return RADIO_BAD_CHANNEL;
  if (r.softap_running) return RADIO_BUSY;
  r.softap_running = true;
  r.softap_ssid = radio_ssid_text(*ssid);
  r.softap_security = security;
  r.softap_channel = channel;
  lan_network network;
  network.map = r.air.softap.map;
  network.ping = r.air.softap.ping;
  network.ping_default_reply = r.air.softap.ping_default_reply;
  network.pool_start = r.air.softap.pool_start;
  network.pool_size = r.air.softap.pool_size;
  network.lease_time_s = r.air.softap.lease_time_s;
  // On this interface the device hands out addresses from the pool and is offered none itself.
  network.lease.offered = false;
  lan_attach(RADIO_INTERFACE_SOFTAP, network);
  return RADIO_SUCCESS;
}

int wifi_stop_ap() {
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.softap_running) return RADIO_NOT_RUNNING;
  r.softap_running = false;
  r.softap_ssid.clear();
  lan_detach(RADIO_INTERFACE_SOFTAP);
  return RADIO_SUCCESS;
}

int wifi_link_ready(uint8_t interface) {
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Being associated is not enough: while the link is lost, joined_ap is still set but the answer
  // is RADIO_NOT_JOINED.
  if (interface == RADIO_INTERFACE_STATION) return r.joined_ap >= 0 && r.link_up ? RADIO_SUCCESS : RADIO_NOT_JOINED;
  if (interface == RADIO_INTERFACE_SOFTAP || interface == RADIO_INTERFACE_CONFIG_AP) {
    return r.softap_running ? RADIO_SUCCESS : RADIO_NOT_RUNNING;
  }
  return RADIO_BAD_ARGUMENT;
}

int wifi_get_pmk(const char* key, uint8_t key_length, char out[64]) {
  if (key == nullptr || out == nullptr || key_length < 8 || key_length > 63) return RADIO_BAD_ARGUMENT;
  std::string ssid;
  {
    // The SSID is copied so that the slow derivation runs without the lock. An association with a
    // lost link is enough here.
    radio_state& r = radio();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.joined_ap < 0) return RADIO_NOT_JOINED;
    ssid = r.air.aps[r.joined_ap].ssid;
  }
  uint8_t psk[32];
  derive_psk(reinterpret_cast<const uint8_t*>(key), key_length, ssid, psk);
  static const char digits[] = "0123456789abcdef";
  // Writes exactly 64 lowercase digits, high half first (0x4A gives "4a"), and no terminating
  // zero.
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = digits[psk[i] >> 4];
    out[2 * i + 1] = digits[psk[i] & 0xF];
  }
  return RADIO_SUCCESS;
}
