// The network, mode and security settings ("+WSET2=", "+WSET=", "+WSEC=")
// and the IP settings ("+WNET="). The first three patch the stored Wi-Fi and
// application sections directly, so the store and the record stay in step;
// every other stored field keeps what the store holds.
#include <cstdio>
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "firmware/config/wifi_config_section.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/net/address_text.h"
#include "platform/radio/radio_types.h"

namespace {

constexpr uint8_t WIFI_MODE_STATION = 0;
constexpr uint8_t WIFI_MODE_SOFTAP = 1;
constexpr uint32_t CHANNEL_MAX = 14;
// A station entry without a channel is stored with 0, a value ParseChannel refuses from the host,
// so it marks that no channel was chosen.
constexpr uint8_t STATION_DEFAULT_CHANNEL = 0;
constexpr uint8_t SOFTAP_DEFAULT_CHANNEL = 6;

constexpr size_t WEP_KEY_SHORT = 5;
constexpr size_t WEP_KEY_LONG = 13;
constexpr size_t WPA_PASSPHRASE_MIN = 8;
constexpr size_t WPA_PASSPHRASE_MAX = 63;
constexpr size_t KEY_FIELD_SIZE = 64;
// Two digits for each byte of the key field: 128 digits fill its 64 bytes exactly.
constexpr size_t WPA_RAW_KEY_DIGITS = 2 * KEY_FIELD_SIZE;
constexpr uint8_t WEP_KEY_INDEX = 0;

// The stored sections as one command changes them.
struct stored_wifi {
  wifi_config_section section;
  app_config_record app;
};

int ReadStoredWifi(stored_wifi& stored) {
  // The application section is read only when the Wi-Fi section was read. Either failure ends the
  // command before anything is changed, so a half-read pair is never written back.
  if (dct_read_wifi_config_section(&stored.section) != 0 || dct_read_app_section(&stored.app, sizeof stored.app) != 0) {
    PrintError("dct_read_wifi_config_section error ");
    return RESULT_ERROR;
  }
  return RESULT_OK;
}

// Nothing to write: only the mode in RAM follows the command.
int KeepStoredWifi(uint8_t mode) {
  record_guard hold;
  g_app_config.wifi_mode = mode;
  return RESULT_OK;
}

// Writes both sections with the new mode. A store that refused either write
// gets "[ERROR]": the setting would be gone at the next start.
int WriteStoredWifi(stored_wifi& stored, uint8_t mode) {
  {
    record_guard hold;
    g_app_config.wifi_mode = mode;
  }
  // The mode goes into the copy of the application section too, since that copy is what the store
  // receives; the line above changed only the record in RAM.
  stored.app.wifi_mode = mode;
  int result = RESULT_OK;
  if (SaveWifiSection(stored.section) != CONFIG_STORE_OK) {
    PrintError("wiced_dct_write_wifi_config_section error ");
    result = RESULT_ERROR;
  }
  // Tried even when the first write failed, so one refused section does not hold back the other.
  // The result stays an error once either has failed.
  if (SaveAppRecord(stored.app) != CONFIG_STORE_OK) {
    PrintError("wiced_dct_write_app_section error ");
    result = RESULT_ERROR;
  }
  return result;
}

// Length characters, then a NUL when they leave room for one.
template <size_t N>
void PutChars(char (&field)[N], const void* chars, size_t length) {
  // There is no check against N here: callers must pass a length that fits the field. With length
  // equal to N the field has no NUL, and readers need the stored length.
  std::memcpy(field, chars, length);
  if (length < N) field[length] = '\0';
}

// Limits a length read from the store to the size of its field, so a damaged length cannot make
// the reply print beyond it.
size_t StoredLength(uint8_t length, size_t field_size) { return length <= field_size ? length : field_size; }

bool SameSsid(uint8_t stored_length, const char* stored_chars, const char* ssid, size_t length) {
  // The lengths are compared first, so "ab" does not match a stored "abc" and leftover bytes
  // behind the stored name play no part.
  return stored_length == length && std::memcmp(stored_chars, ssid, length) == 0;
}

// Copies just the station's network fields. Other settings changed in RAM but not yet saved stay
// out of the section that is about to be written.
void CopyStationNetwork(app_config_record& to, const app_config_record& from) {
  std::memcpy(to.sta_ssid, from.sta_ssid, sizeof to.sta_ssid);
  std::memcpy(to.sta_bssid, from.sta_bssid, sizeof to.sta_bssid);
  to.sta_channel = from.sta_channel;
}

// The first stored access point becomes this network; bssid all zero and an
// empty text when none was given.
int StoreStationNetwork(const char* ssid, size_t length, const uint8_t (&bssid)[6], const char* bssid_text,
                        uint8_t channel) {
  stored_wifi stored;
  if (ReadStoredWifi(stored) != RESULT_OK) return RESULT_ERROR;
  wifi_stored_ap& ap = stored.section.stored_aps[0];
  // Skips both store writes when nothing would change. The mode belongs to the test: the same
  // network sent while the store says soft AP must still be written, or the next start would use
  // the old mode.
  if (SameSsid(ap.ssid_length, ap.ssid, ssid, length) && ap.channel == channel &&
      std::memcmp(ap.bssid, bssid, sizeof ap.bssid) == 0 && stored.app.wifi_mode == WIFI_MODE_STATION) {
    return KeepStoredWifi(WIFI_MODE_STATION);
  }
  ap.ssid_length = static_cast<uint8_t>(length);
  PutChars(ap.ssid, ssid, length);
  std::memcpy(ap.bssid, bssid, sizeof ap.bssid);
  ap.channel = channel;
  {
    record_guard hold;
    // Cleared in full first, so a shorter name leaves no tail of a longer one behind. The caller
    // has already limited the length to RADIO_SSID_MAX.
    std::memset(g_app_config.sta_ssid, 0, sizeof g_app_config.sta_ssid);
    std::memcpy(g_app_config.sta_ssid, ssid, length);
    ConfigTextSet(g_app_config.sta_bssid, bssid_text);
    g_app_config.sta_channel = channel;
    // Taken from the record while the guard is still held, so the stored copy gets exactly the
    // values set just above.
    CopyStationNetwork(stored.app, g_app_config);
  }
  // The guard's block has ended by now; WriteStoredWifi takes its own for the mode.
  return WriteStoredWifi(stored, WIFI_MODE_STATION);
}

int StoreSoftApNetwork(const char* ssid, size_t length, uint8_t channel) {
  stored_wifi stored;
  if (ReadStoredWifi(stored) != RESULT_OK) return RESULT_ERROR;
  wifi_own_ap& ap = stored.section.soft_ap;
  // The same shortcut as for the station, without a BSSID, since a soft AP entry is given none by
  // this command.
  if (SameSsid(ap.ssid_length, ap.ssid, ssid, length) && ap.channel == channel &&
      stored.app.wifi_mode == WIFI_MODE_SOFTAP) {
    return KeepStoredWifi(WIFI_MODE_SOFTAP);
  }
  ap.ssid_length = static_cast<uint8_t>(length);
  PutChars(ap.ssid, ssid, length);
  ap.channel = channel;
  {
    record_guard hold;
    std::memset(g_app_config.ap_ssid, 0, sizeof g_app_config.ap_ssid);
    std::memcpy(g_app_config.ap_ssid, ssid, length);
    g_app_config.ap_channel = channel;
    // The whole field is copied, cleared tail included, so record and store hold the same bytes.
    std::memcpy(stored.app.ap_ssid, g_app_config.ap_ssid, sizeof stored.app.ap_ssid);
    stored.app.ap_channel = channel;
  }
  return WriteStoredWifi(stored, WIFI_MODE_SOFTAP);
}

int QueryNetwork() {
  // The reply mixes two sources: the network comes from the stored section, the mode from the
  // record in RAM.
  const auto* section = reinterpret_cast<const wifi_config_section*>(dct_get_wifi_config_section());
  if (section == nullptr) return RESULT_ERROR;
  const wifi_stored_ap& station = section->stored_aps[0];
  char bssid_text[MAC_TEXT_SIZE];
  std::snprintf(bssid_text, sizeof bssid_text, "%02x:%02x:%02x:%02x:%02x:%02x", station.bssid[0], station.bssid[1],
                station.bssid[2], station.bssid[3], station.bssid[4], station.bssid[5]);
  const uint8_t mode = g_app_config.wifi_mode;
  // SSIDs by their length: a 32-character SSID has no NUL in its field.
  if (mode == WIFI_MODE_STATION) {
    PrintReply("%d,%.*s,%s,%d\r\n", mode, static_cast<int>(StoredLength(station.ssid_length, sizeof station.ssid)),
               station.ssid, bssid_text, station.channel);
    return RESULT_OK;
  }
  if (mode == WIFI_MODE_SOFTAP) {
    const wifi_own_ap& softap = section->soft_ap;
    PrintReply("%d,%.*s,%s,%d\r\n", mode, static_cast<int>(StoredLength(softap.ssid_length, sizeof softap.ssid)),
               softap.ssid, bssid_text, softap.channel);
    return RESULT_OK;
  }
  // A mode that is neither station nor soft AP has no entry to show, so nothing is printed.
  return RESULT_INVALID_INPUT;
}

// --- Keys ---------------------------------------------------------------

bool IsWpaFamily(uint32_t security) { return (security & (RADIO_SECURITY_WPA_BIT | RADIO_SECURITY_WPA2_BIT)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Negative is free to mark a bad character, because digits give 0 to 15.
  return -1;
}

// Pairs of hexadecimal digits into bytes; false when a character is not one.
bool HexPairsToBytes(const char* text, size_t digits, uint8_t* out) {
  // Takes two characters per step, so digits must be even and out must have room for half as many
  // bytes. "4a" becomes 4 * 16 + 10 = 74. A bad pair ends the loop with the earlier bytes already
  // written.
  for (size_t i = 0; i < digits; i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out[i / 2] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// The length, not a NUL, says how much of the bytes counts: a key made from hexadecimal digits may
// contain zero bytes. Everything starts as zero, so bytes that MakeStoredKey does not set stay
// zero.
struct stored_key {
  uint8_t bytes[KEY_FIELD_SIZE] = {};
  uint8_t length = 0;
};

// The stored form of a key text for its security type, or false when the
// text has none of the forms the type takes.
bool MakeStoredKey(uint32_t security, const char* text, stored_key* key) {
  const size_t length = std::strlen(text);
  if (security == SECURITY_WEP) {
    // A WEP key is stored as index, key length and then the key itself, which is why its bytes
    // start at offset 2 and the stored length is 2 more than the key's.
    key->bytes[0] = WEP_KEY_INDEX;
    // Five or thirteen characters are the key as typed: "abcde" gives index 0, length 5 and the
    // five characters, 7 bytes in all.
    if (length == WEP_KEY_SHORT || length == WEP_KEY_LONG) {
      key->bytes[1] = static_cast<uint8_t>(length);
      std::memcpy(key->bytes + 2, text, length);
      key->length = static_cast<uint8_t>(length + 2);
      return true;
    }
    // Ten or twenty-six characters must be hexadecimal and give the same layout: ten digits become
    // 5 key bytes and again a stored length of 7. The length test runs first, so the conversion
    // sees only an even count that fits.
    if ((length == 2 * WEP_KEY_SHORT || length == 2 * WEP_KEY_LONG) && HexPairsToBytes(text, length, key->bytes + 2)) {
      key->bytes[1] = static_cast<uint8_t>(length / 2);
      key->length = static_cast<uint8_t>(length / 2 + 2);
      return true;
    }
    return false;
  }
  if (IsWpaFamily(security)) {
    // A passphrase is kept as text, without the two-byte prefix of WEP. Lengths from 64 to 127
    // match neither form and are refused.
    if (length >= WPA_PASSPHRASE_MIN && length <= WPA_PASSPHRASE_MAX) {
      std::memcpy(key->bytes, text, length);
      key->length = static_cast<uint8_t>(length);
      return true;
    }
    // Raw key digits fill the field to its last byte, so this form has no room for a NUL.
    if (length == WPA_RAW_KEY_DIGITS && HexPairsToBytes(text, length, key->bytes)) {
      key->length = KEY_FIELD_SIZE;
      return true;
    }
    return false;
  }
  // Open: no key bytes, only the length of what was given. A text longer
  // than the key field would give a length the field cannot back.
  if (length > KEY_FIELD_SIZE) return false;
  // For example, "abc" gives a length of 3 while the bytes remain zero.
  key->length = static_cast<uint8_t>(length);
  return true;
}

template <size_t N>
void PutKey(char (&field)[N], const stored_key& key) {
  // The target field must hold at least key.length bytes, up to 64; that is not checked here. A
  // 64-byte key in a 64-byte field ends without a NUL.
  std::memcpy(field, key.bytes, key.length);
  if (key.length < N) field[key.length] = '\0';
}

// The security of an access point of the section (first stored or soft AP).
template <typename Ap>
bool ApHasSecurity(const Ap& ap, uint32_t security, const stored_key& key) {
  // Type and length are compared before the bytes, and only the bytes in use count, so leftovers
  // of an older, longer key do not make equal settings look different.
  return ap.security == security && ap.key_length == key.length && std::memcmp(ap.key, key.bytes, key.length) == 0;
}

// A template because the stored access point and the soft AP are separate types that share these
// three member names.
template <typename Ap>
void PutApSecurity(Ap& ap, uint32_t security, const stored_key& key) {
  ap.security = security;
  ap.key_length = key.length;
  PutKey(ap.key, key);
}

void PutRecordSecurity(app_config_record& record, uint8_t mode, uint32_t security, const stored_key& key) {
  // Any mode other than station is taken as soft AP, so the caller has to limit the mode
  // beforehand; KVCmd_WSEC does so when it parses it.
  if (mode == WIFI_MODE_STATION) {
    record.sta_security = security;
    record.sta_key_length = key.length;
    PutKey(record.sta_key, key);
  } else {
    record.ap_security = security;
    record.ap_key_length = key.length;
    PutKey(record.ap_key, key);
  }
}

int StoreSecurity(uint8_t mode, uint32_t security, const stored_key& key) {
  stored_wifi stored;
  if (ReadStoredWifi(stored) != RESULT_OK) return RESULT_ERROR;
  wifi_stored_ap& station = stored.section.stored_aps[0];
  wifi_own_ap& softap = stored.section.soft_ap;
  // Only the entry of the chosen mode is compared and later changed; the other side keeps its
  // security and key.
  const bool same =
      mode == WIFI_MODE_STATION ? ApHasSecurity(station, security, key) : ApHasSecurity(softap, security, key);
  // Equal security alone is not enough: if the stored mode differs, both sections are still
  // written so that the new mode survives a restart.
  if (same && stored.app.wifi_mode == mode) return KeepStoredWifi(mode);
  if (mode == WIFI_MODE_STATION) {
    PutApSecurity(station, security, key);
  } else {
    PutApSecurity(softap, security, key);
  }
  {
    record_guard hold;
    // The same function fills the record in RAM and the copy for the store, so both get identical
    // fields. Calling it for just one would let them drift apart until the next start.
    PutRecordSecurity(g_app_config, mode, security, key);
    PutRecordSecurity(stored.app, mode, security, key);
  }
  return WriteStoredWifi(stored, mode);
}

// Never shows the key: the mode and the type name only.
int QuerySecurity() {
  const auto* section = reinterpret_cast<const wifi_config_section*>(dct_get_wifi_config_section());
  if (section == nullptr) return RESULT_ERROR;
  const uint8_t mode = g_app_config.wifi_mode;
  uint32_t security = 0;
  if (mode == WIFI_MODE_STATION) {
    security = section->stored_aps[0].security;
  } else if (mode == WIFI_MODE_SOFTAP) {
    security = section->soft_ap.security;
  } else {
    return RESULT_INVALID_INPUT;
  }
  // Buffer handed to SecurityTypeToName for the name; it has to live until PrintReply has used the
  // result.
  char name[SECURITY_NAME_SIZE];
  PrintReply("%d,%s,", mode, SecurityTypeToName(name, security));
  PrintReply("\r\n");
  return RESULT_OK;
}

int ParseChannel(const char* field, uint8_t* channel) {
  uint32_t value = 0;
  // Zero is refused here although the parser accepts it. The output is written only after both
  // tests, so on failure the caller's default is untouched.
  if (ParseDecimalMax(field, CHANNEL_MAX, &value) != RESULT_OK || value < 1) return RESULT_INVALID_INPUT;
  *channel = static_cast<uint8_t>(value);
  return RESULT_OK;
}

}  // namespace

int KVCmd_WSET2(char* args) {
  if (IsQuery(args)) return QueryNetwork();
  char* cursor = args;
  // The mode field may be left out, and the command then means station; KVCmd_WSEC by contrast
  // insists on a mode.
  uint32_t mode = WIFI_MODE_STATION;
  const char* field = NextParam(&cursor);
  if (field != nullptr && ParseDecimalMax(field, WIFI_MODE_SOFTAP, &mode) != RESULT_OK) return RESULT_INVALID_INPUT;
  const char* ssid = NextParam(&cursor);
  // The limit is checked here once for both store functions, which copy the name without a test of
  // their own.
  if (ssid == nullptr || std::strlen(ssid) > RADIO_SSID_MAX) return RESULT_INVALID_INPUT;
  // Stays all zero, with an empty text, when no BSSID is given. Both forms are needed: the Wi-Fi
  // section keeps bytes, the application record keeps text.
  uint8_t bssid[6] = {};
  char bssid_text[MAC_TEXT_SIZE] = "";
  field = NextParam(&cursor);
  if (field != nullptr) {
    if (ParseMac(field, bssid) != RESULT_OK) return RESULT_INVALID_INPUT;
    MacBytesToText(bssid_text, bssid);
  }
  // The default depends on the mode and is set before the optional field is read: 0 for a station,
  // 6 for a soft AP. A given channel from 1 to 14 replaces it.
  uint8_t channel = mode == WIFI_MODE_STATION ? STATION_DEFAULT_CHANNEL : SOFTAP_DEFAULT_CHANNEL;
  field = NextParam(&cursor);
  if (field != nullptr && ParseChannel(field, &channel) != RESULT_OK) return RESULT_INVALID_INPUT;
  const size_t length = std::strlen(ssid);
  if (mode == WIFI_MODE_STATION) return StoreStationNetwork(ssid, length, bssid, bssid_text, channel);
  return StoreSoftApNetwork(ssid, length, channel);
}

namespace {

// The SSID is everything after the first comma, commas and quotes included.
int KVCmd_WSET_Binary(char* args) {
  // Split by hand instead of with NextParam, so that only the first comma counts. "0,My,Net" gives
  // mode 0 and the SSID "My,Net".
  char* comma = std::strchr(args, ',');
  if (comma == nullptr) return RESULT_INVALID_INPUT;
  *comma = '\0';
  uint32_t mode = 0;
  if (ParseDecimalMax(args, WIFI_MODE_SOFTAP, &mode) != RESULT_OK) return RESULT_INVALID_INPUT;
  const char* ssid = comma + 1;
  const size_t length = std::strlen(ssid);
  // An empty SSID is refused, and the upper limit protects the copies in StoreStationNetwork.
  if (length == 0 || length > RADIO_SSID_MAX) return RESULT_INVALID_INPUT;
  if (mode == WIFI_MODE_SOFTAP) {
    stored_wifi stored;
    if (ReadStoredWifi(stored) != RESULT_OK) return RESULT_ERROR;
    return WriteStoredWifi(stored, WIFI_MODE_SOFTAP);
  }
  // This form has no field for a BSSID or a channel, so it stores the same values KVCmd_WSET2 uses
  // when those are left out.
  const uint8_t no_bssid[6] = {};
  return StoreStationNetwork(ssid, length, no_bssid, "", STATION_DEFAULT_CHANNEL);
}

}  // namespace

int KVCmd_WSET(char* args) {
  // A first character '0' selects the form that takes the SSID unsplit. Queries, null and other
  // arguments go to KVCmd_WSET2, where quoting and the optional fields are handled by NextParam.
  if (args != nullptr && args[0] == '0') return KVCmd_WSET_Binary(args);
  return KVCmd_WSET2(args);
}

int KVCmd_WSEC(char* args) {
  if (IsQuery(args)) return QuerySecurity();
  char* cursor = args;
  uint32_t mode = 0;
  const char* field = NextParam(&cursor);
  if (field == nullptr || ParseDecimalMax(field, WIFI_MODE_SOFTAP, &mode) != RESULT_OK) return RESULT_INVALID_INPUT;
  uint32_t security = RADIO_SECURITY_UNKNOWN;
  char* type = NextParam(&cursor);
  if (type != nullptr) {
    // Done in place before the lookup, so the host may write the type in lower case; the argument
    // text itself is changed.
    StrToUpper(type);
    const int32_t value = SecurityTypeFromName(type);
    // The lookup reports an unknown name as a negative number, which has to be caught before the
    // cast to unsigned.
    if (value < 0) return RESULT_INVALID_INPUT;
    security = static_cast<uint32_t>(value);
  }
  // WEP is accepted for the station only, and this is refused before a key is built or the store
  // is read.
  if (security == SECURITY_WEP && mode == WIFI_MODE_SOFTAP) return RESULT_INVALID_INPUT;
  // The key is the rest of the line, not another NextParam field, so commas in a passphrase stay
  // part of it. No rest counts as an empty text.
  const char* key_text = cursor != nullptr ? cursor : "";
  stored_key key;
  if (!MakeStoredKey(security, key_text, &key)) return RESULT_INVALID_INPUT;
  return StoreSecurity(static_cast<uint8_t>(mode), security, key);
}

int KVCmd_WNET(char* args) {
  if (IsQuery(args)) {
    // The precision of 16 stops the printing there even if a field should have no NUL.
    PrintReply("%d,%.16s,%.16s,%.16s\r\n", g_app_config.dhcp, g_app_config.ip_address, g_app_config.subnet_mask,
               g_app_config.gateway);
    return RESULT_OK;
  }
  char* cursor = args;
  uint32_t dhcp = 0;
  const char* dhcp_field = NextParam(&cursor);
  // Parsed first but applied last: a bad address further on returns before the DHCP setting is
  // touched.
  if (dhcp_field != nullptr && ParseDecimalMax(dhcp_field, 1, &dhcp) != RESULT_OK) return RESULT_INVALID_INPUT;
  // Each address is taken as soon as it passed, as the host may rely on.
  char* const fields[] = {g_app_config.ip_address, g_app_config.subnet_mask, g_app_config.gateway};
  for (char* target : fields) {
    const char* field = NextParam(&cursor);
    // A missing field keeps its present address, so the host can change just one of the three.
    if (field == nullptr) continue;
    uint8_t octets[4];
    // An error here does not undo earlier passes: with a bad gateway, the address and mask before
    // it are already in the record.
    if (ParseIpv4(field, octets) != RESULT_OK) return RESULT_INVALID_INPUT;
    record_guard hold;
    // The target is a plain pointer and no longer carries the array's size, so the size is checked
    // at compile time on the record's field.
    static_assert(sizeof g_app_config.ip_address == IPV4_TEXT_SIZE);
    ipv4_to_text(target, ipv4_from_octets(octets));
  }
  // Without a DHCP field the setting stays as it is; the initial 0 is never stored in its place.
  if (dhcp_field != nullptr) {
    record_guard hold;
    g_app_config.dhcp = static_cast<uint8_t>(dhcp);
  }
  return RESULT_OK;
}
