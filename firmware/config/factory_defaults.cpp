/*
 * Fills a configuration record with factory values, chosen partly by the customer text the record
 * already holds. ApplyFactoryDefaults maps that text to a variant, takes a few settings from the
 * variant's table row, writes the common values and then lets some variants override them. It
 * works on whichever record it is given: SetFactoryDefaults runs it on the live one under the
 * record lock, and SaveFactoryDefaults hands it to SaveRecordChange. ApplyBraxvelinHostLink stands
 * apart and touches only message, framing and UART fields.
 */
#include "firmware/config/factory_defaults.h"

#include <cstring>

#include "firmware/config/record_change.h"
#include "platform/radio/radio_types.h"

#ifndef RAVIO_DEFAULT_PASSPHRASE
#error "RAVIO_DEFAULT_PASSPHRASE comes from the build settings (cmake/BuildSettings.cmake)"
#endif
#ifndef RAVIO_DEFAULT_WEB_LOGIN
#error "RAVIO_DEFAULT_WEB_LOGIN comes from the build settings (cmake/BuildSettings.cmake)"
#endif

namespace {

constexpr char kDefaultPassphrase[] = RAVIO_DEFAULT_PASSPHRASE;
constexpr char kDefaultWebLogin[] = RAVIO_DEFAULT_WEB_LOGIN;
// The - 1 leaves out the NUL. At 63 characters the text and its NUL take 64 bytes, just filling
// the key fields.
static_assert(sizeof(kDefaultPassphrase) - 1 >= 8 && sizeof(kDefaultPassphrase) - 1 <= 63,
              "a WPA passphrase holds 8 to 63 characters");
static_assert(sizeof(kDefaultWebLogin) - 1 >= 1 && sizeof(kDefaultWebLogin) <= 21,
              "the web login must fit its 21-byte fields");

// The RUROVI variant's service host (18 characters and the NUL).
constexpr char kRuroviDomainName[] = "rurovi.example.net";
static_assert(sizeof(kRuroviDomainName) == 19);

constexpr uint32_t kDefaultFsockOptions[8] = {5000, 5000, 5, 100, 0, 0, 0, 0};
// One pin per slot. Each must lie in 1-39, because SanitizeConfigRecord repairs a bad slot with
// these values and does not check them again.
constexpr uint32_t kDefaultGpioPins[GPIO_SLOT_COUNT] = {1, 5, 6, 7, 8};

// The defaults overwrite a text and its NUL only; the bytes behind the NUL
// keep what they held, as a stored image expects.
template <size_t N, size_t M>
void put_text(char (&field)[N], const char (&text)[M]) {
  // M counts the NUL, so M == N still fits: "TSN" takes 4 bytes and fills scon_socket_type.
  static_assert(M <= N, "default text longer than its field");
  std::memcpy(field, text, M);
}

// Character fields that carry no NUL.
template <size_t N, size_t M>
void put_chars(char (&field)[N], const char (&text)[M]) {
  static_assert(M - 1 == N, "character field default of the wrong width");
  std::memcpy(field, text, N);
}

struct variant_defaults {
  uint32_t uart_baud;
  uint16_t uart_flow_control;
  char web_menu_mask[8];
};

// Indexed by the customer_variant value, so the rows must keep the enum's order. If the count grew
// without a new row, the last entry would compile as zeros, with a baud rate of 0.
constexpr variant_defaults kVariantDefaults[CUSTOMER_VARIANT_COUNT] = {
    /* OSTREL    */ {115200, 0, "1111111"},
    /* BRAXVELIN */ {115200, 0, "1111111"},
    /* VANTO     */ {9600, 0, "1111111"},
    /* KELDRIM   */ {1843200, 0x300, "1111111"},
    /* DRENOA    */ {115200, 0, "1111111"},
    /* RUROVI    */ {115200, 0, "1111111"},
    /* TALMORE   */ {38400, 0, "1000000"},
};

}  // namespace

bool CustomerVariantFromName(const char* text, customer_variant* out) {
  for (size_t i = 0; i < CUSTOMER_VARIANT_COUNT; ++i) {
    if (std::strcmp(text, CUSTOMER_VARIANT_NAMES[i]) == 0) {
      *out = static_cast<customer_variant>(i);
      return true;
    }
  }
  return false;
}

customer_variant CustomerVariantOf(const char (&customer)[20]) {
  // The field may come from an image without its NUL: look only inside it.
  char text[sizeof(customer) + 1];
  std::memcpy(text, customer, sizeof(customer));
  text[sizeof(customer)] = '\0';
  // Preset for the no-match case, in which CustomerVariantFromName leaves its output untouched.
  customer_variant variant = customer_variant::ostrel;
  CustomerVariantFromName(text, &variant);
  return variant;
}

void ApplyFactoryDefaults(app_config_record& r) {
  // The customer text selects the variant and is not rewritten below, so a repeated reset picks
  // the same variant. A new customer text must be in the record before this call.
  const customer_variant variant = CustomerVariantOf(r.customer);
  const variant_defaults& v = kVariantDefaults[static_cast<size_t>(variant)];

  put_text(r.version, CONFIG_RECORD_VERSION);
  r.message_level = 2;
  r.echo = 1;

  r.uart_baud = v.uart_baud;
  std::memcpy(r.web_menu_mask, v.web_menu_mask, sizeof(r.web_menu_mask));
  r.uart_word_length = 0;
  r.uart_parity = 0;
  r.uart_stop_bits = 0;
  // Receive (4) plus transmit (8).
  r.uart_mode = 12;
  r.uart_flow_control = v.uart_flow_control;

  put_text(r.sta_ssid, "RavioAP");
  put_text(r.sta_key, kDefaultPassphrase);
  r.host_interface_mode = 0;
  r.spi_mode = 9;
  r.sta_bssid[0] = '\0';
  r.sta_channel = 6;
  r.wifi_mode = 0;
  r.sta_security = RADIO_SECURITY_WPA2_MIXED;
  // Must match the key text written above, as key fields are read by length; the NUL is not
  // counted.
  r.sta_key_length = sizeof(kDefaultPassphrase) - 1;
  r.dhcp = 1;

  put_text(r.ip_address, "192.168.12.101");
  put_text(r.subnet_mask, "255.255.255.0");
  put_text(r.gateway, "192.168.12.1");
  put_text(r.country, "AU");

  put_text(r.scon_open_type, "O");
  put_text(r.scon_socket_type, "TSN");
  r.scon_remote_ip[0] = '\0';
  r.scon_remote_port = 0;
  r.scon_local_port = 5000;
  r.scon_data_mode = 1;
  put_chars(r.sform_flags, "111111111");
  // Five framing characters and the NUL fill all 6 bytes.
  put_text(r.sform_chars, "{,}\r\n");
  r.escape_time = 1000;

  put_text(r.ap_ssid, "RavioSoftAP");
  put_text(r.ap_key, kDefaultPassphrase);
  r.ap_security = RADIO_SECURITY_WPA2_MIXED;
  r.ap_key_length = sizeof(kDefaultPassphrase) - 1;
  r.ap_channel = 1;
  put_text(r.webs_start_type, "M");

  for (size_t i = 0; i < GPIO_SLOT_COUNT; ++i) {
    r.gpio_slots[i] = FactoryGpioSlot(i);
  }
  put_text(r.web_user, kDefaultWebLogin);
  put_text(r.web_password, kDefaultWebLogin);

  std::memcpy(r.fsock_options, kDefaultFsockOptions, sizeof(r.fsock_options));
  r.ap_mode_followup = 0;
  r.wcheck_interval = 0;
  r.wcheck_count = 0;
  r.wcheck_threshold = 0;
  r.wcheck_action = 0;

  // The other variants keep the antenna byte the record already had.
  if (variant == customer_variant::vanto) r.antenna = 1;

  put_chars(r.event_format, "1111111111");
  r.webs_options[0] = 1;
  r.webs_options[1] = 0;
  r.webs_options[2] = 0;
  r.rf_mode = 0;
  r.event_delay = 0;
  r.resend_period = 0;
  r.check_data[0] = '\0';
  std::memset(r.domain_name, 0, sizeof(r.domain_name));

  // The variant overrides come after the common values, which would otherwise overwrite them.
  // Index 5 of fsock_options is option 6, since options count from 1.
  if (variant == customer_variant::drenoa) {
    r.fsock_options[5] = 30;
    r.event_delay = 100;
    r.resend_period = 20;
    r.mext1_values[0] = 11;
    r.mext1_values[1] = 240;
    put_text(r.check_data, "A1001");
  }
  if (variant == customer_variant::rurovi) {
    r.fsock_options[5] = 30;
    r.fsock_options[7] = 600;
    put_text(r.domain_name, kRuroviDomainName);
  }
}

gpio_slot FactoryGpioSlot(size_t index) {
  // An index past the last slot gets the first slot's pin instead of reading beyond the table.
  return gpio_slot{1, kDefaultGpioPins[index < GPIO_SLOT_COUNT ? index : 0], 3, 0};
}

void SetFactoryDefaults() {
  record_guard guard;
  ApplyFactoryDefaults(g_app_config);
}

int SaveFactoryDefaults() { return SaveRecordChange(ApplyFactoryDefaults, record_sections::app); }

namespace {

constexpr uint32_t BRAXVELIN_BAUD = 460800;
constexpr uint16_t BRAXVELIN_UART_MODE = 12;
constexpr uint16_t BRAXVELIN_FLOW_CONTROL = 0x300;
constexpr uint8_t BRAXVELIN_MESSAGE_LEVEL = 2;
constexpr char BRAXVELIN_SFORM_FLAGS[] = "110001110";
// The NUL at index 3 is the first closing character, not the end of the text. The field is
// therefore copied by size; a string copy would stop there and lose the '\n'.
constexpr char BRAXVELIN_SFORM_CHARS[6] = {'{', ';', '}', '\0', '\n', '\0'};

}  // namespace

void ApplyBraxvelinHostLink(app_config_record& copy) {
  copy.message_level = BRAXVELIN_MESSAGE_LEVEL;
  std::memcpy(copy.sform_flags, BRAXVELIN_SFORM_FLAGS, sizeof copy.sform_flags);
  std::memcpy(copy.sform_chars, BRAXVELIN_SFORM_CHARS, sizeof copy.sform_chars);
  // Differs from this variant's factory row, which has 115200 baud and no flow control, so a later
  // factory reset takes the host link back to those.
  copy.uart_baud = BRAXVELIN_BAUD;
  copy.uart_word_length = 0;
  copy.uart_stop_bits = 0;
  copy.uart_parity = 0;
  copy.uart_mode = BRAXVELIN_UART_MODE;
  copy.uart_flow_control = BRAXVELIN_FLOW_CONTROL;
}
