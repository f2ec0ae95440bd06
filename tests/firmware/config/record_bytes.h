// Reading and writing the stored record and the Wi-Fi section by byte offset,
// independent of the firmware's own structs.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace record_test {

using bytes = std::vector<uint8_t>;

// Places and fetches little-endian integers, text and runs of one byte in a byte vector, so a test
// can damage an image or check one field of it. The writers and the integer readers index with
// at(), so an offset past the end throws and does not touch other memory. The namespaces app and
// wifi supply the offsets for two different images, and the same name, such as sta_ssid, stands at
// another place in each.
inline void put_u8(bytes& b, size_t offset, uint8_t v) { b.at(offset) = v; }
inline void put_u16(bytes& b, size_t offset, uint16_t v) {
  // Low byte first: 0x1234 is stored as 0x34, then 0x12.
  b.at(offset) = static_cast<uint8_t>(v);
  b.at(offset + 1) = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(bytes& b, size_t offset, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b.at(offset + i) = static_cast<uint8_t>(v >> (8 * i));
}
// The characters of text, plus its NUL when with_nul.
inline void put_text(bytes& b, size_t offset, const std::string& text, bool with_nul = true) {
  for (size_t i = 0; i < text.size(); ++i) b.at(offset + i) = static_cast<uint8_t>(text[i]);
  // The NUL needs one byte beyond the text. For text that fills its field, pass with_nul as false,
  // or the zero lands in the next field.
  if (with_nul) b.at(offset + text.size()) = 0;
}
inline void put_fill(bytes& b, size_t offset, size_t length, uint8_t v) {
  for (size_t i = 0; i < length; ++i) b.at(offset + i) = v;
}

inline uint8_t get_u8(const bytes& b, size_t offset) { return b.at(offset); }
inline uint16_t get_u16(const bytes& b, size_t offset) {
  return static_cast<uint16_t>(b.at(offset) | (b.at(offset + 1) << 8));
}
inline uint32_t get_u32(const bytes& b, size_t offset) {
  uint32_t v = 0;
  // Widening before the shift matters: a byte promotes to signed int, and 0x80 shifted by 24 would
  // not fit in it.
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b.at(offset + i)) << (8 * i);
  return v;
}
// An integer of 1, 2 or 4 bytes.
inline void put_uint(bytes& b, size_t offset, int width, uint32_t v) {
  // Only width bytes change, so a 1-byte field's neighbours survive. A width above 4 would shift
  // by 32 bits or more, which is undefined.
  for (int i = 0; i < width; ++i) b.at(offset + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get_uint(const bytes& b, size_t offset, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(b.at(offset + i)) << (8 * i);
  return v;
}
inline std::string get_chars(const bytes& b, size_t offset, size_t length) {
  // The iterators are not range-checked, so offset + length must lie within b. The length is
  // explicit, so NULs inside the range stay in the result and can be compared.
  return std::string(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + length));
}

// Offsets of the application section's fields.
namespace app {
// Tests copy sizeof(app_config_record) bytes to and from vectors of this size, so the two must
// agree.
constexpr size_t size = 876;
// A text field's room includes its NUL: sta_ssid runs from 0x024 to 0x045, which is 33 bytes.
constexpr size_t version = 0x000, mac_address = 0x008, uart_baud = 0x010, uart_word_length = 0x014,
                 uart_stop_bits = 0x016, uart_parity = 0x018, uart_mode = 0x01a, uart_flow_control = 0x01c,
                 message_level = 0x020, echo = 0x021, host_interface_mode = 0x022, spi_mode = 0x023, sta_ssid = 0x024,
                 sta_bssid = 0x045, sta_channel = 0x057, wifi_mode = 0x058, sta_security = 0x05c, sta_key = 0x060,
                 sta_key_length = 0x0a0, dhcp = 0x0a1, ip_address = 0x0a2, subnet_mask = 0x0b2, gateway = 0x0c2,
                 country = 0x0d2, dns1 = 0x0d5, dns2 = 0x0e5, scon_open_type = 0x0f5, scon_socket_type = 0x0f8,
                 scon_remote_ip = 0x0fc, scon_remote_port = 0x10c, scon_local_port = 0x10e, scon_data_mode = 0x110,
                 sform_flags = 0x111, sform_chars = 0x11a, escape_time = 0x120, ap_ssid = 0x122, ap_channel = 0x143,
                 ap_security = 0x144, ap_key = 0x148, ap_key_length = 0x188, webs_start_type = 0x189, smode = 0x18c,
                 gpio_slots = 0x190, web_user = 0x1e0, web_password = 0x1f5, ap_mode_followup = 0x20a,
                 mext1_values = 0x20c, fsock_options = 0x210, antenna = 0x230, webs_options = 0x231, customer = 0x234,
                 pin_mode = 0x248, aircmd_open_type = 0x24c, aircmd_protocol = 0x24f, aircmd_port = 0x250,
                 aircmd_option = 0x252, wcheck_interval = 0x254, wcheck_count = 0x258, wcheck_threshold = 0x259,
                 wcheck_action = 0x25a, listen_event_enabled = 0x25b, web_menu_mask = 0x25c, rf_mode = 0x264,
                 event_format = 0x268, event_delay = 0x272, resend_period = 0x274, check_data = 0x278,
                 domain_name = 0x282, recovery_flag = 0x2b4, recovery_backup = 0x2b5, backup_ap_key_length = 0x2dc,
                 backup_ip_address = 0x31d;
}  // namespace app

// Offsets of the Wi-Fi section's fields.
namespace wifi {
constexpr size_t size = 830;
// SSIDs here have 32 bytes and no room for a NUL (2 to 34); their length is a separate byte.
// Integers may sit at odd offsets, such as sta_security at 47.
constexpr size_t configured = 0, sta_ssid_length = 1, sta_ssid = 2, sta_bssid = 34, sta_security = 47, sta_channel = 51,
                 sta_key_length = 57, sta_key = 58, stored_ap_2 = 122, ap_ssid_length = 606, ap_ssid = 607,
                 ap_security = 639, ap_channel = 643, ap_key_length = 644, ap_key = 645, country = 820,
                 mac_address = 824;
}  // namespace wifi

}  // namespace record_test
