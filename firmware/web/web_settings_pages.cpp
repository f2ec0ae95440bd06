// The settings pages: each reads the stored application section into a copy
// of its own, changes fields of the copy once every item passed and writes
// it back; the new settings take effect at the next start.
#include "firmware/web/web_settings_pages.h"

#include <cstdlib>
#include <cstring>

#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/base/system_reboot.h"
#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "firmware/config/uart_settings.h"
#include "firmware/config/user_gpio.h"
#include "firmware/config/wifi_config_section.h"
#include "firmware/web/web_forms.h"
#include "firmware/web/web_login.h"
#include "firmware/web/web_reply.h"
#include "firmware/web/web_site.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/radio/radio_types.h"

namespace {

constexpr size_t kFormSize = 1024;
constexpr size_t kUserInfoFormSize = 256;
constexpr size_t kSerialFormSize = 512;
constexpr size_t kCredentialMax = 20;
constexpr size_t kAddressMax = 15;
constexpr size_t kMethodMax = 19;
constexpr size_t kSecurityNameMax = 11;
constexpr size_t kGpioSlotMax = 49;
constexpr size_t kGpioFieldMax = 9;
// The modes the page sets its slots up in: pull-up input, push-pull output.
constexpr uint32_t kGpioInputMode = 0;
constexpr uint32_t kGpioOutputMode = 3;
constexpr size_t kWifiHeadSize = 1 + sizeof(wifi_stored_ap);
static_assert(kWifiHeadSize == 122);

constexpr web_send_button kStationButton = {"station_set_btn", "Setting", "station_set_btn", "s2w_config_station();"};
constexpr web_send_button kConfigButton = {"setting_btn", "Setting", "s2w_config_btn", "s2w_config();"};

bool braxvelin() {
  record_guard hold;
  return CustomerVariantOf(g_app_config.customer) == customer_variant::braxvelin;
}

bool read_stored(app_config_record* copy) { return dct_read_app_section(copy, sizeof *copy) == 0; }
bool write_stored(const app_config_record& copy) { return SaveAppRecord(copy) == CONFIG_STORE_OK; }

// One settings request: a copy of the stored record and the form's items.
// failed holds from the start when the store cannot be read, the form does
// not fit its limit or (strict) a value was cut by a "^".
struct settings_form {
  app_config_record copy;
  char text[kFormSize];
  char* cursor = text;
  bool failed;
  settings_form(const char* form, size_t limit, bool strict)
      : failed(!read_stored(&copy) || !WebFormCopy(form, text, limit) || (strict && WebFormCutByCaret(form))) {}
  bool next(web_form_item* item) { return !failed && WebNextFormItem(&cursor, item); }
};

// A dotted address of at most 15 characters that the parser accepts (the
// parser lets blanks stand around it, line breaks among them: not here).
bool take_address(const char* value, char (&field)[16]) {
  uint8_t octets[4];
  const size_t length = std::strlen(value);
  if (length > kAddressMax || !WebTextPrintable(value, length) || ParseIpv4(value, octets) != RESULT_OK) return false;
  ConfigTextSet(field, value);
  return true;
}

bool take_address_item(const web_form_item& item, app_config_record& copy, bool* failed) {
  char(*field)[16] = nullptr;
  if (std::strcmp(item.key, "WI:") == 0) field = &copy.ip_address;
  if (std::strcmp(item.key, "GI:") == 0) field = &copy.gateway;
  if (std::strcmp(item.key, "SM:") == 0) field = &copy.subnet_mask;
  if (!field) return false;
  if (!take_address(item.value, *field)) *failed = true;
  return true;
}

bool all_hex(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint32_t ignored;
    const char digit[2] = {text[i], '\0'};
    if (ParseHex(digit, &ignored) != RESULT_OK) return false;
  }
  return true;
}

bool is_wep(uint32_t security) { return security == SECURITY_WEP || security == 0x8001u; }

// A key the radio takes for the security: WEP 5 or 13 characters or 10 or
// 26 hexadecimal digits, WPA 8 to 63 characters or 64 hexadecimal digits.
bool key_fits_security(uint32_t security, const char* key, size_t length) {
  if (security == SECURITY_OPEN) return true;
  if (is_wep(security)) {
    return length == 5 || length == 13 || ((length == 10 || length == 26) && all_hex(key, length));
  }
  return (length >= 8 && length <= 63) || (length == 64 && all_hex(key, length));
}

// One item of the socket step ("/s2wconfig") applied to the copy; "CM:"
// keeps the method for the "MD:" items behind it. false on a bad value.
bool take_socket_item(const web_form_item& item, app_config_record& copy, char (&method)[kMethodMax + 1]) {
  uint32_t port = 0;
  if (std::strcmp(item.key, "PT:") == 0) {
    // Only the four socket kinds the stored socket can open.
    const char* kinds[] = {"TSN", "TCN", "USN", "UCN"};
    bool known = false;
    for (const char* kind : kinds) known = known || std::strcmp(item.value, kind) == 0;
    if (known) ConfigTextSet(copy.scon_socket_type, item.value);
    return known;
  }
  if (std::strcmp(item.key, "DI:") == 0) return take_address(item.value, copy.scon_remote_ip);
  if (std::strcmp(item.key, "DP:") == 0 || std::strcmp(item.key, "SP:") == 0) {
    if (ParseDecimalMax(item.value, 65535, &port) != RESULT_OK || port == 0) return false;
    (item.key[0] == 'D' ? copy.scon_remote_port : copy.scon_local_port) = static_cast<uint16_t>(port);
    return true;
  }
  if (std::strcmp(item.key, "CM:") == 0) return WebTakeValue(item.value, 0, kMethodMax, method, sizeof method);
  if (std::strcmp(item.key, "MD:") == 0) {
    if (std::strlen(item.value) > kMethodMax) return false;
    if (std::strcmp(method, "conn_setting") == 0) {
      if (std::strcmp(item.value, "AP") == 0) {
        copy.wifi_mode = 1;
      } else if (std::strcmp(item.value, "STATION") == 0) {
        copy.wifi_mode = 0;
      } else {
        return false;
      }
    } else if (std::strcmp(method, "wps_pbc") == 0 || std::strcmp(method, "wps_pin") == 0) {
      copy.dhcp = 1;
    }
  }
  return true;
}

// The page after the socket step, by variant, Wi-Fi mode and method; null
// when none follows (the reply is then empty).
const char* socket_next_page(bool variant, uint8_t wifi_mode, const char* method) {
  const bool conn_setting = std::strcmp(method, "conn_setting") == 0;
  if (variant) {
    if (conn_setting && wifi_mode == 1) return "./conn_setting_apmode_BX.html";
    if (conn_setting && wifi_mode == 0) return "./conn_setting_station_BX.html";
    return nullptr;
  }
  if (conn_setting && wifi_mode == 1) return "../s2web/conn_setting_apmode.html";
  if (conn_setting && wifi_mode == 0) return "../s2web/conn_setting_station.html";
  if (std::strcmp(method, "wps_pbc") == 0) return "../s2web/wps_pbc.html";
  if (std::strcmp(method, "wps_pin") == 0) return "../s2web/wps_pin.html";
  return nullptr;
}

// The part of the application section that an entry table covers, and how
// many entries it has.
struct config_span {
  uint32_t start = DCT_APP_SECTION_SIZE;
  uint32_t end = 0;
  size_t count = 0;
};

// false when the entries reach outside the section.
bool find_config_span(const config_entry* entries, config_span* span) {
  for (const config_entry* entry = entries; entry->name; ++entry, ++span->count) {
    if (entry->offset < span->start) span->start = entry->offset;
    if (entry->offset + entry->size > span->end) span->end = entry->offset + entry->size;
  }
  return span->end <= DCT_APP_SECTION_SIZE && span->start < span->end;
}

// One value of "/config_save" into its entry's place in the span's buffer.
void store_config_value(const config_entry& entry, uint8_t* place, const char* value, size_t value_length) {
  char number[16] = {};
  std::memcpy(number, value, value_length < sizeof number - 1 ? value_length : sizeof number - 1);
  const uint32_t parsed = static_cast<uint32_t>(std::atoi(number));
  switch (entry.type) {
    case CONFIG_ENTRY_TEXT:
      if (entry.size > 0) {
        const size_t length = value_length < entry.size - 1 ? value_length : entry.size - 1;
        std::memcpy(place, value, length);
        place[length] = 0;
      }
      break;
    case CONFIG_ENTRY_U8:
      if (entry.size >= 1) place[0] = static_cast<uint8_t>(parsed);
      break;
    case CONFIG_ENTRY_U16:
      if (entry.size >= 2) std::memcpy(place, &parsed, 2);
      break;
    case CONFIG_ENTRY_U32:
      if (entry.size >= 4) std::memcpy(place, &parsed, 4);
      break;
    default: break;
  }
}

// Walks the "vNN=value&" items from the start of the form; an index beyond
// the table changes nothing. false when a text value holds a control
// character: nothing of the form may be stored then.
bool apply_config_items(const char* form, const config_entry* entries, const config_span& span, uint8_t* buffer) {
  const char* at = form;
  while (at[0] == 'v' && at[1] >= '0' && at[1] <= '9' && at[2] >= '0' && at[2] <= '9' && at[3] == '=') {
    const size_t index = static_cast<size_t>((at[1] - '0') * 10 + (at[2] - '0'));
    const char* value = at + 4;
    const size_t value_length = std::strcspn(value, "&\n");
    if (index < span.count) {
      const config_entry& entry = entries[index];
      if (entry.type == CONFIG_ENTRY_TEXT && !WebTextPrintable(value, value_length)) return false;
      store_config_value(entry, buffer + (entry.offset - span.start), value, value_length);
    }
    if (value[value_length] != '&') break;
    at = value + value_length + 1;
  }
  return true;
}

// What "/connect" read: the head of the Wi-Fi section (configured flag and
// stored access point 0), the name as text and the security.
struct chosen_network {
  uint8_t head[kWifiHeadSize] = {};
  char name[RADIO_SSID_MAX + 1] = {};
  uint32_t security = 0;
  wifi_stored_ap* ap() { return reinterpret_cast<wifi_stored_ap*>(head + 1); }
  const wifi_stored_ap* ap() const { return reinterpret_cast<const wifi_stored_ap*>(head + 1); }
};

// A WEP key as the radio stores it: the byte 0, the key's length in bytes,
// then its bytes (ten or 26 hexadecimal digits give five or 13 bytes).
// 0, -1 for a length no WEP key has, 2 for a digit pair that is not hexadecimal.
int take_wep_key(const char* value, size_t length, wifi_stored_ap* ap) {
  if (length == 5 || length == 13) {
    ap->key[0] = 0;
    ap->key[1] = static_cast<char>(length);
    std::memcpy(ap->key + 2, value, length);
    ap->key_length = static_cast<uint8_t>(length + 2);
    return 0;
  }
  if (length != 10 && length != 26) return -1;
  ap->key[0] = 0;
  ap->key[1] = static_cast<char>(length / 2);
  for (size_t i = 0; i < length / 2; ++i) {
    const char pair[3] = {value[2 * i], value[2 * i + 1], '\0'};
    uint32_t byte = 0;
    if (!all_hex(pair, 2) || ParseHex(pair, &byte) != RESULT_OK) return 2;
    ap->key[2 + i] = static_cast<char>(byte);
  }
  ap->key_length = static_cast<uint8_t>(length / 2 + 2);
  return 0;
}

// One "a<kind><digit>=" item's value into the network. 0, or the
// generator's result for a refused item.
int take_connect_item(char kind, const char* value, size_t length, chosen_network* network) {
  wifi_stored_ap* ap = network->ap();
  if (kind != 't' && !WebTextPrintable(value, length)) return -1;
  if (kind == 's') {
    if (length > RADIO_SSID_MAX) return -1;
    std::memcpy(network->name, value, length);
    network->name[length] = '\0';
    ap->ssid_length = static_cast<uint8_t>(length);
    std::memcpy(ap->ssid, value, length);
  } else if (kind == 't') {
    char number[16] = {};
    std::memcpy(number, value, length < sizeof number - 1 ? length : sizeof number - 1);
    network->security = static_cast<uint32_t>(std::atoi(number));
    ap->security = network->security;
  } else if (is_wep(network->security)) {
    return take_wep_key(value, length, ap);
  } else {
    if (length > sizeof ap->key || !key_fits_security(network->security, value, length)) return -1;
    std::memcpy(ap->key, value, length);
    ap->key_length = static_cast<uint8_t>(length);
  }
  return 0;
}

// Reads the items from the start of the form until a text that is not
// shaped like one. 0, or the generator's result for a refused item.
int read_connect_form(const char* form, chosen_network* network) {
  const char* at = form;
  while (at[0] == 'a' && at[1] != '\0' && at[2] != '\0' && at[3] == '=') {
    const char kind = at[1];
    if (at[2] < '0' || at[2] > '4' || (kind != 's' && kind != 't' && kind != 'p')) return -1;
    const char* value = at + 4;
    const char* separator = std::strstr(value, "+^&");
    size_t length = std::strcspn(value, "\n");
    if (separator && static_cast<size_t>(separator - value) < length) length = static_cast<size_t>(separator - value);
    if (const int refused = take_connect_item(kind, value, length, network); refused != 0) return refused;
    if (!separator || value + length != separator) break;
    at = separator + 3;
  }
  return 0;
}

// The Wi-Fi section's head, then the station fields of the stored record.
bool save_chosen_network(const chosen_network& network) {
  const bool variant = braxvelin();
  record_guard hold;
  app_config_record copy;
  if (SaveWifiSectionSpan(0, network.head, sizeof network.head) != CONFIG_STORE_OK || !read_stored(&copy)) return false;
  ConfigTextSet(copy.sta_ssid, network.name);
  std::memset(copy.sta_key, 0, sizeof copy.sta_key);
  std::memcpy(copy.sta_key, network.ap()->key, network.ap()->key_length);
  copy.sta_security = network.security;
  copy.sta_key_length = network.ap()->key_length;
  copy.wifi_mode = 0;
  if (variant) ApplyBraxvelinHostLink(copy);
  return write_stored(copy);
}

}  // namespace

int web_s2w_user_info_setting(const char* form, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  record_guard hold;
  settings_form request(form, kUserInfoFormSize, true);
  app_config_record& copy = request.copy;
  bool& failed = request.failed;
  bool current_user_ok = false;
  bool current_password_ok = false;
  web_form_item item;
  while (request.next(&item)) {
    char value[kCredentialMax + 1] = {};
    const bool sized = WebTakeValue(item.value, 1, kCredentialMax, value, sizeof value);
    if (item.key[0] == '\0') {
      failed = true;  // a "/" inside a name or password split it
    } else if (std::strcmp(item.key, "CI:") == 0) {
      current_user_ok = sized && ConfigTextLength(copy.web_user, sizeof copy.web_user) == std::strlen(value) &&
                        std::strncmp(value, copy.web_user, sizeof copy.web_user) == 0;
    } else if (std::strcmp(item.key, "CP:") == 0) {
      current_password_ok = sized &&
                            ConfigTextLength(copy.web_password, sizeof copy.web_password) == std::strlen(value) &&
                            std::strncmp(value, copy.web_password, sizeof copy.web_password) == 0;
    } else if (std::strcmp(item.key, "NI:") == 0 || std::strcmp(item.key, "NP:") == 0) {
      if (!sized || !WebTextPrintable(value, std::strlen(value))) {
        failed = true;
      } else {
        ConfigTextSet(item.key[1] == 'I' ? copy.web_user : copy.web_password, value);
      }
    }
  }
  if (!failed && current_user_ok && current_password_ok && write_stored(copy)) {
    WebWriteMessage(stream, "Success:User Information is changed. It will be restart. Web Server stopped", true);
    return 0;
  }
  WebWrite(stream,
           "<table style=\"margin-left:auto;margin-right:auto;\"> \r\n"
           "\t<tr><td><input type=\"button\" id=station_set_btn value=\"Setting\" class=\"user_info_set_btn\" "
           "onclick=\"s2w_user_info_setting();\"></td></tr>\r\n"
           "\t<tr><td style=\"color:#ff0000;font:bold 12px/100% Verdana, Arial, Helvetica, sans-serif\">"
           "Fail:User Information is wrong</td></tr>\r\n</table>\r\n"
           "<p><input type=\"button\" value=\"&lt; Main Page\" class=\"back_btn\" "
           "onclick=\"document.location.href='../s2web/s2w_main.html'\"></p>\r\n");
  return 0;
}

int web_s2w_serial_setting(const char* form, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  char text[kSerialFormSize];
  char baud[12] = {};
  char parity[4] = {};
  char word_length[4] = {};
  char stop_bits[4] = {};
  char flow[4] = {};
  bool failed = !WebFormCopy(form, text, sizeof text);
  char* cursor = text;
  web_form_item item;
  while (!failed && WebNextFormItem(&cursor, &item)) {
    char* target = nullptr;
    size_t size = sizeof parity;
    if (std::strcmp(item.key, "BR:") == 0) {
      target = baud;
      size = sizeof baud;
    }
    if (std::strcmp(item.key, "PR:") == 0) target = parity;
    if (std::strcmp(item.key, "WL:") == 0) target = word_length;
    if (std::strcmp(item.key, "SB:") == 0) target = stop_bits;
    if (std::strcmp(item.key, "FC:") == 0) target = flow;
    if (target && !WebTakeValue(item.value, 0, size - 1, target, size)) failed = true;
  }
  // The restart is announced only for settings that were checked and saved.
  if (!failed) {
    uart_stored_settings settings{};
    failed = UartSettingsFromTexts({baud, parity, word_length, stop_bits, flow}, &settings) != RESULT_OK ||
             SaveUartSettings(settings) != RESULT_OK;
  }
  if (failed) {
    WebWriteMessage(stream, WEB_MSG_SETTING_FAIL, false);
  } else {
    WebWriteMessage(stream, "Success:It will be restart. Web Server stopped", true);
  }
  return 0;
}

int web_s2wconfig_station(const char* form, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  record_guard hold;
  settings_form request(form, kFormSize, false);
  app_config_record& copy = request.copy;
  bool& failed = request.failed;
  web_form_item item;
  while (request.next(&item)) {
    if (std::strcmp(item.key, "DH:") == 0) {
      const size_t length = std::strlen(item.value);
      if (std::strncmp(item.value, "STATIC", length) == 0 && length <= 6) {
        copy.dhcp = 0;
      } else if (std::strncmp(item.value, "DHCP", length) == 0 && length <= 4) {
        copy.dhcp = 1;
      } else {
        failed = true;
      }
    } else {
      take_address_item(item, copy, &failed);
    }
  }
  if (failed || !write_stored(copy)) {
    WebWriteResultFailure(stream, kStationButton);
    return 0;
  }
  WebWriteResultSuccess(stream, kStationButton,
                        braxvelin() ? "./scan_page_outer_BX.html" : "../config/scan_page_outer.html");
  return 0;
}

int web_s2wconfig(const char* form, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  const bool variant = braxvelin();
  record_guard hold;
  settings_form request(form, kFormSize, false);
  app_config_record& copy = request.copy;
  bool& failed = request.failed;
  char method[kMethodMax + 1] = {};
  web_form_item item;
  while (request.next(&item)) {
    if (!take_socket_item(item, copy, method)) failed = true;
  }
  if (!failed) {
    ConfigTextSet(copy.scon_open_type, "S");
    copy.scon_data_mode = variant ? 0 : 1;
    failed = !write_stored(copy);
  }
  if (failed) {
    WebWriteResultFailure(stream, kConfigButton);
    return 0;
  }
  if (const char* next = socket_next_page(variant, copy.wifi_mode, method)) {
    WebWriteResultSuccess(stream, kConfigButton, next);
  }
  return 0;
}

int web_s2wconfig_ap(const char* form, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  const bool variant = braxvelin();
  record_guard hold;
  settings_form request(form, kFormSize, true);
  app_config_record& copy = request.copy;
  bool& failed = request.failed;
  uint32_t security = SECURITY_OPEN;
  bool security_or_key_given = false;
  web_form_item item;
  while (request.next(&item)) {
    if (item.key[0] == '\0') {
      failed = true;  // a "/" inside the name or the key split it
    } else if (std::strcmp(item.key, "SD:") == 0) {
      const size_t length = std::strlen(item.value);
      failed = length > RADIO_SSID_MAX || !WebTextPrintable(item.value, length);
      if (!failed) ConfigTextSet(copy.ap_ssid, item.value);
    } else if (std::strcmp(item.key, "SS:") == 0) {
      char name[kSecurityNameMax + 1];
      const int32_t value = WebTakeValue(item.value, 0, kSecurityNameMax, name, sizeof name)
                                ? (StrToUpper(name), SecurityTypeFromName(name))
                                : -1;
      failed = value < 0;
      security = failed ? security : static_cast<uint32_t>(value);
      copy.ap_security = security;
      security_or_key_given = true;
    } else if (std::strcmp(item.key, "PK:") == 0) {
      security_or_key_given = true;
      if (security == SECURITY_OPEN) {
        copy.ap_key[0] = '\0';
      } else {
        const size_t length = std::strlen(item.value);
        failed = length > sizeof copy.ap_key || !WebTextPrintable(item.value, length);
        if (!failed) {
          std::memset(copy.ap_key, 0, sizeof copy.ap_key);
          std::memcpy(copy.ap_key, item.value, length);
          copy.ap_key_length = static_cast<uint8_t>(length);
        }
      }
    } else {
      take_address_item(item, copy, &failed);
    }
  }
  // A key the radio would refuse keeps the soft AP, and so the site, from
  // starting at the next start.
  if (!failed && security_or_key_given) {
    const size_t key_length = copy.ap_key_length < sizeof copy.ap_key ? copy.ap_key_length : sizeof copy.ap_key;
    // A key emptied by a "PK:" before the security counts as the empty key it is.
    const bool whole = copy.ap_security == SECURITY_OPEN || strnlen(copy.ap_key, key_length) == key_length;
    failed = !whole || !key_fits_security(copy.ap_security, copy.ap_key, key_length);
  }
  if (!failed) {
    if (variant) ApplyBraxvelinHostLink(copy);
    failed = !write_stored(copy);
  }
  if (failed) {
    WebWrite(stream,
             "<table style=\"margin-left:auto;margin-right:auto;\"> \r\n\t<tr>\r\n"
             "\t\t<td><input type=\"button\" id=ap_set_btn value=\"Set AP\" class=\"ap_set_btn\" "
             "onclick=\"s2w_config_ap();\"></td>\r\n"
             "\t\t<td style=\"color:#ff0000;font:bold 12px/100% Verdana, Arial, Helvetica, sans-serif\">"
             "Fail:Setting value is wrong</td>\r\n\t</tr>\r\n</table>\r\n");
    return 0;
  }
  WebWriteMessage(stream, variant ? "Success:WLAN Interface will be restart" : "Success:It will be restart", true);
  return 0;
}

int web_gpio_config_save(const char* form, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  char text[kFormSize];
  if (WebFormCopy(form, text, sizeof text)) {
    char* slots[GPIO_SLOT_COUNT] = {};
    size_t slot_count = 0;
    for (char* at = text; at && slot_count < GPIO_SLOT_COUNT;) {
      char* amp = std::strchr(at, '&');
      if (amp) *amp = '\0';
      slots[slot_count++] = at;
      at = amp ? amp + 1 : nullptr;
    }
    record_guard hold;
    for (size_t k = 0; k < slot_count; ++k) {
      char* fields[3] = {};
      size_t field_count = 0;
      bool usable = std::strlen(slots[k]) <= kGpioSlotMax;
      for (char* at = slots[k]; usable && at && field_count < 3;) {
        char* comma = std::strchr(at, ',');
        if (comma) *comma = '\0';
        fields[field_count++] = at;
        usable = std::strlen(at) <= kGpioFieldMax;
        at = comma ? comma + 1 : nullptr;
      }
      // A name without "_" names no pin: the slot is skipped.
      const char* underscore = usable && field_count == 3 ? std::strchr(fields[0], '_') : nullptr;
      uint32_t pin = 0;
      if (!underscore || ParseDecimal(underscore + 1, &pin) != RESULT_OK) continue;
      if (pin != g_app_config.gpio_slots[k].pin) continue;
      // A set-up of the named slot cannot fail, nor can the level that
      // follows it on the output it made, so nothing is reported.
      uint32_t unused_level = 0;
      if (std::strcmp(fields[1], "INPUT") == 0) {
        RunUserGpio({GPIO_SET_UP, pin, true, kGpioInputMode}, &unused_level);
      } else if (std::strcmp(fields[1], "OUTPUT") == 0) {
        RunUserGpio({GPIO_SET_UP, pin, true, kGpioOutputMode}, &unused_level);
        RunUserGpio({GPIO_SET, pin, true, std::strcmp(fields[2], "HIGH") == 0 ? 1u : 0u}, &unused_level);
      }
    }
  }
  WebWrite(stream,
           "<table style=\"margin-left:auto;margin-right:auto\">\r\n"
           "\t<tr><td><input type=\"button\" value=\"Save settings\" onclick=\"save_settings();\" "
           "style=\"float:right\"></td></tr>\r\n"
           "\t<tr><td style=\"color:#ff0000;font:bold 12px/100% Verdana, Arial, Helvetica, sans-serif\">"
           "Success:GPIO Setting is changed</td></tr>\r\n</table>\r\n");
  return 0;
}

int web_config_save(const char* form, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  const config_entry* entries = web_site_entries();
  config_span span;
  if (!entries || !entries[0].name || !find_config_span(entries, &span)) {
    WebWrite(stream, "Config saved");
    return 0;
  }
  record_guard hold;
  auto* buffer = new (std::nothrow) uint8_t[span.end - span.start];
  if (!buffer) {
    WebWrite(stream, "Config saved");
    return 0;
  }
  app_config_record stored;
  if (!read_stored(&stored)) {
    delete[] buffer;
    WebWrite(stream, "Config not saved");
    return 0;
  }
  std::memcpy(buffer, reinterpret_cast<const uint8_t*>(&stored) + span.start, span.end - span.start);
  bool written = apply_config_items(form, entries, span, buffer) &&
                 SaveAppRecordSpan(span.start, buffer, span.end - span.start) == CONFIG_STORE_OK;
  delete[] buffer;
  if (written) {
    LoadAppConfig();
    written = SaveWifiConfig() == CONFIG_STORE_OK;
  }
  WebWrite(stream, written ? "Config saved" : "Config not saved");
  return 0;
}

int web_connect(const char* form, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  chosen_network network;
  if (const int refused = read_connect_form(form, &network); refused != 0) return refused;
  network.head[0] = 1;
  if (!save_chosen_network(network)) {
    WebWriteMessage(stream, WEB_MSG_SETTING_FAIL, false);
    return -1;
  }
  // The restart runs on the application thread, which also stops this site.
  RequestSystemReboot();
  return 0;
}

int web_s2w_reset(const char*, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  RequestSystemReboot();
  return 0;
}
