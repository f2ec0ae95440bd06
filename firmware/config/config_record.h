// The module's configuration record: one fixed 876-byte layout that is both
// the live settings in RAM and the application section of the store (and of
// every configuration image), so every offset below is a stored format.
#pragma once
#include <cstddef>
#include <cstdint>

// The version text a stored record must carry to be used as it stands.
constexpr char CONFIG_RECORD_VERSION[] = "1.0.4.9";
constexpr size_t CONFIG_RECORD_SIZE = 876;

// One user GPIO: board GPIO number 1-39 and its set-up.
struct gpio_slot {
  uint32_t is_output;  // 1 output, 0 input
  uint32_t pin;        // board GPIO number 1-39
  uint32_t mode;       // 0 pull-up in, 1 pull-down in, 2 floating in, 3 push-pull, 4 open drain, 5 open drain + pull-up
  uint32_t value;      // level last written (or read, for an input)
};
static_assert(sizeof(gpio_slot) == 16);
constexpr size_t GPIO_SLOT_COUNT = 5;

// Copies of the network settings taken by the AP-mode launch and put back by
// the recovery restore. The stored layout leaves its integers unaligned.
struct __attribute__((packed)) recovery_backup_block {
  uint8_t wifi_mode;
  uint8_t dhcp;
  char ap_ssid[33];
  uint32_t ap_security;
  uint8_t ap_key_length;
  char ap_key[64];
  char ip_address[16];
  char subnet_mask[16];
  char gateway[16];
  uint8_t spare;
  char scon_open_type[3];
  char scon_socket_type[4];
  char scon_remote_ip[16];
  uint8_t scon_data_mode;
  uint16_t scon_local_port;
  uint16_t scon_remote_port;
};
static_assert(sizeof(recovery_backup_block) == 181);

struct app_config_record {
  char version[8];
  uint8_t mac_address[6];
  uint8_t spare_00e[2];
  uint32_t uart_baud;
  uint16_t uart_word_length;   // 0 eight bits, 0x1000 nine bits
  uint16_t uart_stop_bits;     // 0 one, 0x1000 half, 0x2000 two, 0x3000 one and a half
  uint16_t uart_parity;        // 0 none, 0x400 even, 0x600 odd
  uint16_t uart_mode;          // bits: 4 receive, 8 transmit
  uint16_t uart_flow_control;  // 0 none, 0x300 RTS and CTS
  uint8_t spare_01e[2];
  uint8_t message_level;        // 1-3
  uint8_t echo;                 // 0/1
  uint8_t host_interface_mode;  // 0 automatic, 1 UART, 2 SPI
  uint8_t spi_mode;
  char sta_ssid[33];
  char sta_bssid[18];  // "xx:xx:xx:xx:xx:xx" or empty
  uint8_t sta_channel;
  uint8_t wifi_mode;  // 0 station, 1 soft access point
  uint8_t spare_059[3];
  uint32_t sta_security;
  char sta_key[64];
  uint8_t sta_key_length;
  uint8_t dhcp;
  char ip_address[16];
  char subnet_mask[16];
  char gateway[16];
  char country[3];
  char dns1[16];
  char dns2[16];
  char scon_open_type[3];    // "O", "S" or "SO"
  char scon_socket_type[4];  // e.g. "TSN"
  char scon_remote_ip[16];
  uint16_t scon_remote_port;
  uint16_t scon_local_port;
  uint8_t scon_data_mode;
  char sform_flags[9];   // '0'/'1' each, no NUL
  char sform_chars[6];   // start, delimiter, end, closing 1, closing 2, NUL
  uint16_t escape_time;  // ms
  char ap_ssid[33];
  uint8_t ap_channel;
  uint32_t ap_security;
  char ap_key[64];
  uint8_t ap_key_length;
  char webs_start_type[2];  // "A" or "M"
  uint8_t spare_18b;
  uint16_t smode;
  uint8_t spare_18e[2];
  gpio_slot gpio_slots[GPIO_SLOT_COUNT];
  char web_user[21];
  char web_password[21];
  uint8_t ap_mode_followup;
  uint8_t spare_20b;
  uint16_t mext1_values[2];
  uint32_t fsock_options[8];  // options 1-8
  uint8_t antenna;
  uint8_t webs_options[3];
  char customer[20];
  uint32_t pin_mode;
  char aircmd_open_type[3];
  char aircmd_protocol;  // 'T' or 'U'
  uint16_t aircmd_port;
  uint8_t aircmd_option;
  uint8_t spare_253;
  uint32_t wcheck_interval;
  uint8_t wcheck_count;
  uint8_t wcheck_threshold;
  uint8_t wcheck_action;
  uint8_t listen_event_enabled;
  char web_menu_mask[7];  // digits, no NUL
  uint8_t spare_263;
  uint32_t rf_mode;
  char event_format[10];  // per event code 6-15: '0' none, '1' text, '2' short; no NUL
  uint8_t event_delay;    // ms
  uint8_t spare_273;
  uint32_t resend_period;
  char check_data[10];
  char domain_name[50];
  uint8_t recovery_flag;
  recovery_backup_block recovery_backup;
  uint8_t spare_36a[2];
};

#define RAVIO_RECORD_AT(field, offset) static_assert(offsetof(app_config_record, field) == (offset))
RAVIO_RECORD_AT(version, 0x000);
RAVIO_RECORD_AT(mac_address, 0x008);
RAVIO_RECORD_AT(uart_baud, 0x010);
RAVIO_RECORD_AT(uart_word_length, 0x014);
RAVIO_RECORD_AT(uart_stop_bits, 0x016);
RAVIO_RECORD_AT(uart_parity, 0x018);
RAVIO_RECORD_AT(uart_mode, 0x01a);
RAVIO_RECORD_AT(uart_flow_control, 0x01c);
RAVIO_RECORD_AT(message_level, 0x020);
RAVIO_RECORD_AT(echo, 0x021);
RAVIO_RECORD_AT(host_interface_mode, 0x022);
RAVIO_RECORD_AT(spi_mode, 0x023);
RAVIO_RECORD_AT(sta_ssid, 0x024);
RAVIO_RECORD_AT(sta_bssid, 0x045);
RAVIO_RECORD_AT(sta_channel, 0x057);
RAVIO_RECORD_AT(wifi_mode, 0x058);
RAVIO_RECORD_AT(sta_security, 0x05c);
RAVIO_RECORD_AT(sta_key, 0x060);
RAVIO_RECORD_AT(sta_key_length, 0x0a0);
RAVIO_RECORD_AT(dhcp, 0x0a1);
RAVIO_RECORD_AT(ip_address, 0x0a2);
RAVIO_RECORD_AT(subnet_mask, 0x0b2);
RAVIO_RECORD_AT(gateway, 0x0c2);
RAVIO_RECORD_AT(country, 0x0d2);
RAVIO_RECORD_AT(dns1, 0x0d5);
RAVIO_RECORD_AT(dns2, 0x0e5);
RAVIO_RECORD_AT(scon_open_type, 0x0f5);
RAVIO_RECORD_AT(scon_socket_type, 0x0f8);
RAVIO_RECORD_AT(scon_remote_ip, 0x0fc);
RAVIO_RECORD_AT(scon_remote_port, 0x10c);
RAVIO_RECORD_AT(scon_local_port, 0x10e);
RAVIO_RECORD_AT(scon_data_mode, 0x110);
RAVIO_RECORD_AT(sform_flags, 0x111);
RAVIO_RECORD_AT(sform_chars, 0x11a);
RAVIO_RECORD_AT(escape_time, 0x120);
RAVIO_RECORD_AT(ap_ssid, 0x122);
RAVIO_RECORD_AT(ap_channel, 0x143);
RAVIO_RECORD_AT(ap_security, 0x144);
RAVIO_RECORD_AT(ap_key, 0x148);
RAVIO_RECORD_AT(ap_key_length, 0x188);
RAVIO_RECORD_AT(webs_start_type, 0x189);
RAVIO_RECORD_AT(smode, 0x18c);
RAVIO_RECORD_AT(gpio_slots, 0x190);
RAVIO_RECORD_AT(web_user, 0x1e0);
RAVIO_RECORD_AT(web_password, 0x1f5);
RAVIO_RECORD_AT(ap_mode_followup, 0x20a);
RAVIO_RECORD_AT(mext1_values, 0x20c);
RAVIO_RECORD_AT(fsock_options, 0x210);
RAVIO_RECORD_AT(antenna, 0x230);
RAVIO_RECORD_AT(webs_options, 0x231);
RAVIO_RECORD_AT(customer, 0x234);
RAVIO_RECORD_AT(pin_mode, 0x248);
RAVIO_RECORD_AT(aircmd_open_type, 0x24c);
RAVIO_RECORD_AT(aircmd_protocol, 0x24f);
RAVIO_RECORD_AT(aircmd_port, 0x250);
RAVIO_RECORD_AT(aircmd_option, 0x252);
RAVIO_RECORD_AT(wcheck_interval, 0x254);
RAVIO_RECORD_AT(wcheck_count, 0x258);
RAVIO_RECORD_AT(wcheck_threshold, 0x259);
RAVIO_RECORD_AT(wcheck_action, 0x25a);
RAVIO_RECORD_AT(listen_event_enabled, 0x25b);
RAVIO_RECORD_AT(web_menu_mask, 0x25c);
RAVIO_RECORD_AT(rf_mode, 0x264);
RAVIO_RECORD_AT(event_format, 0x268);
RAVIO_RECORD_AT(event_delay, 0x272);
RAVIO_RECORD_AT(resend_period, 0x274);
RAVIO_RECORD_AT(check_data, 0x278);
RAVIO_RECORD_AT(domain_name, 0x282);
RAVIO_RECORD_AT(recovery_flag, 0x2b4);
RAVIO_RECORD_AT(recovery_backup, 0x2b5);
RAVIO_RECORD_AT(spare_36a, 0x36a);
#undef RAVIO_RECORD_AT

#define RAVIO_BACKUP_AT(field, offset) static_assert(offsetof(recovery_backup_block, field) == (offset)-0x2b5)
RAVIO_BACKUP_AT(wifi_mode, 0x2b5);
RAVIO_BACKUP_AT(dhcp, 0x2b6);
RAVIO_BACKUP_AT(ap_ssid, 0x2b7);
RAVIO_BACKUP_AT(ap_security, 0x2d8);
RAVIO_BACKUP_AT(ap_key_length, 0x2dc);
RAVIO_BACKUP_AT(ap_key, 0x2dd);
RAVIO_BACKUP_AT(ip_address, 0x31d);
RAVIO_BACKUP_AT(subnet_mask, 0x32d);
RAVIO_BACKUP_AT(gateway, 0x33d);
RAVIO_BACKUP_AT(spare, 0x34d);
RAVIO_BACKUP_AT(scon_open_type, 0x34e);
RAVIO_BACKUP_AT(scon_socket_type, 0x351);
RAVIO_BACKUP_AT(scon_remote_ip, 0x355);
RAVIO_BACKUP_AT(scon_data_mode, 0x365);
RAVIO_BACKUP_AT(scon_local_port, 0x366);
RAVIO_BACKUP_AT(scon_remote_port, 0x368);
#undef RAVIO_BACKUP_AT

static_assert(sizeof(app_config_record) == CONFIG_RECORD_SIZE);

// The live record. The application thread changes it; other threads that
// change it (the web pages) hold the record lock while they do.
extern app_config_record g_app_config;

// Guards the live record against concurrent writers. Recursive: a holder may
// call the load/save functions, which take it too.
void record_lock();
void record_unlock();
struct record_guard {
  record_guard() { record_lock(); }
  ~record_guard() { record_unlock(); }
  record_guard(const record_guard&) = delete;
  record_guard& operator=(const record_guard&) = delete;
};

// Results of the store operations: 0 success, -1 the store refused.
constexpr int CONFIG_STORE_OK = 0;
constexpr int CONFIG_STORE_FAILED = -1;

// Copies the stored application section into the live record and repairs
// what a damaged or foreign image could carry (texts without their NUL,
// values out of range). A failed read leaves the record as it was.
int LoadAppConfig();
// Writes the live record whole to the application section.
int SaveAppConfig();
// Writes record whole to the application section; the live record is not
// touched.
int SaveAppRecord(const app_config_record& record);
// Writes length bytes of a stored record's image from offset on; the rest
// of the section is left.
int SaveAppRecordSpan(uint32_t offset, const void* bytes, uint32_t length);
// Start-up: load; a record with another version text gets the factory
// defaults of its customer variant and is saved; then the Wi-Fi section is
// rebuilt. 0, or -1 when a store write failed (start-up goes on).
int LoadConfigAtBoot();

// Makes a record safe to use: every text field ends inside its size, and
// values that index tables, size copies or pick enumerations are brought
// into range. The version text is left for the version check to judge.
// Returns the number of fields it had to repair.
int SanitizeConfigRecord(app_config_record& record);

// Length of a text field, never past its size.
size_t ConfigTextLength(const char* field, size_t size);
// Copies text into a field, cut to fit, NUL-terminated.
void ConfigTextSet(char* field, size_t size, const char* text);
template <size_t N>
void ConfigTextSet(char (&field)[N], const char* text) {
  ConfigTextSet(field, N, text);
}
