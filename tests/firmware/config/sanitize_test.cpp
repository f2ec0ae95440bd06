// A loaded record is outside input (an uploaded image becomes the store): what
// a damaged image carries must be repaired before any code uses it.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "tests/firmware/config/record_bytes.h"

namespace {
using namespace record_test;

// Checks that SanitizeConfigRecord repairs damaged fields, counts the repairs and leaves valid
// records untouched. Most tests start from default_image, which turns a customer's factory
// defaults into bytes, then damage chosen offsets and pass the image to sanitize, which writes the
// repaired record back into it. Each damaged case checks both the count and the resulting bytes.
// The last test covers the text helpers ConfigTextLength and ConfigTextSet on a small field.
bytes default_image(const char* customer) {
  app_config_record record;
  // Gives every byte that the defaults leave alone a known value.
  std::memset(&record, 0, sizeof(record));
  // The defaults depend on the customer name, so it must be in the record before they are applied.
  ConfigTextSet(record.customer, customer);
  ApplyFactoryDefaults(record);
  bytes image(app::size);
  std::memcpy(image.data(), &record, sizeof(record));
  return image;
}

int sanitize(bytes& image) {
  app_config_record record;
  // Works on a real record object and copies the bytes both ways, so the caller's image receives
  // the repairs.
  std::memcpy(&record, image.data(), sizeof(record));
  const int repaired = SanitizeConfigRecord(record);
  std::memcpy(image.data(), &record, sizeof(record));
  return repaired;
}

TEST(SanitizeRecord, LeavesSoundRecordsAlone) {
  for (const char* customer : {"OSTREL", "DRENOA", "RUROVI", "KELDRIM"}) {
    bytes image = default_image(customer);
    // Valid but unusual: a 64-digit key fills its field without a NUL, and
    // one framing character may itself be NUL.
    put_fill(image, app::sta_key, 64, '7');
    // 64 is the largest length that passes; the range test below shows 65 being cut to 64.
    put_u8(image, app::sta_key_length, 64);
    // The explicit length 5 carries the characters behind the embedded NUL. put_text then adds the
    // closing NUL as the sixth byte, which must be zero.
    put_text(image, app::sform_chars, std::string("{;}\0\n", 5));
    put_u8(image, app::message_level, 0);
    // A customer name outside the four used above must not count as damage.
    put_text(image, app::customer, "XXX-KELDRIM");
    const bytes before = image;
    EXPECT_EQ(sanitize(image), 0) << customer;
    // Comparing the bytes as well catches a change that was not counted.
    EXPECT_EQ(image, before) << customer;
  }
}

TEST(SanitizeRecord, ForcesTheNulOfEveryTextField) {
  struct text_field {
    size_t offset, size;
  };
  // Sizes include the NUL, so the 33 bytes of sta_ssid keep 32 characters. sta_key is absent
  // because a 64-character key may fill it without a NUL.
  const text_field fields[] = {
      {app::sta_ssid, 33},        {app::sta_bssid, 18},       {app::ip_address, 16},     {app::subnet_mask, 16},
      {app::gateway, 16},         {app::country, 3},          {app::dns1, 16},           {app::dns2, 16},
      {app::scon_open_type, 3},   {app::scon_socket_type, 4}, {app::scon_remote_ip, 16}, {app::ap_ssid, 33},
      {app::webs_start_type, 2},  {app::web_user, 21},        {app::web_password, 21},   {app::customer, 20},
      {app::aircmd_open_type, 3}, {app::check_data, 10},      {app::domain_name, 50},    {app::backup_ip_address, 16},
  };
  for (const text_field& f : fields) {
    // A fresh image for each field makes exactly one repair the right answer.
    bytes image = default_image("OSTREL");
    put_fill(image, f.offset, f.size, 'Q');
    EXPECT_EQ(sanitize(image), 1) << "offset 0x" << std::hex << f.offset;
    // The text keeps what fits and ends at the last byte of its field.
    EXPECT_EQ(get_chars(image, f.offset, f.size), std::string(f.size - 1, 'Q') + '\0')
        << "offset 0x" << std::hex << f.offset;
  }
  bytes image = default_image("OSTREL");
  // NULs are allowed among the five characters, so only the sixth byte is damaged and checked
  // here.
  put_u8(image, app::sform_chars + 5, 'x');
  EXPECT_EQ(sanitize(image), 1);
  EXPECT_EQ(get_u8(image, app::sform_chars + 5), 0);
}

TEST(SanitizeRecord, BringsValuesIntoRange) {
  struct value_case {
    const char* what;
    size_t offset;
    int width;  // 1, 2 or 4 bytes
    uint32_t damaged, repaired;
  };
  // Key lengths and the message level are cut to their maximum (200 to 64, 9 to 3), while
  // selections fall back to a fixed value (host interface 3 to 0, baud 0 to 115200).
  const value_case cases[] = {
      {"station key length", app::sta_key_length, 1, 200, 64},
      {"AP key length", app::ap_key_length, 1, 65, 64},
      {"backup AP key length", app::backup_ap_key_length, 1, 255, 64},
      {"message level", app::message_level, 1, 9, 3},
      {"echo", app::echo, 1, 7, 1},
      {"host interface", app::host_interface_mode, 1, 3, 0},
      {"Wi-Fi mode", app::wifi_mode, 1, 2, 0},
      {"baud", app::uart_baud, 4, 0, 115200},
      {"word length", app::uart_word_length, 2, 0x2000, 0},
      {"stop bits", app::uart_stop_bits, 2, 0x4000, 0},
      {"parity", app::uart_parity, 2, 0x500, 0},
      {"UART mode without a direction", app::uart_mode, 2, 0, 12},
      {"flow control", app::uart_flow_control, 2, 0x100, 0},
  };
  for (const value_case& c : cases) {
    bytes image = default_image("OSTREL");
    // The width confines the damage to one field: four bytes written at echo would also overwrite
    // host_interface_mode, spi_mode and the start of sta_ssid.
    put_uint(image, c.offset, c.width, c.damaged);
    EXPECT_EQ(sanitize(image), 1) << c.what;
    EXPECT_EQ(get_uint(image, c.offset, c.width), c.repaired) << c.what;
  }
}

TEST(SanitizeRecord, RepairsSelectorCharactersAndGpioSlots) {
  bytes image = default_image("OSTREL");
  // The literal is split after \xff because a hex escape would swallow the digits that follow.
  // Here 'x' and 0xff become '1', while '2' is a valid selector and stays.
  put_text(image, app::event_format,
           "10x2\xff"
           "11111",
           false);
  // In these flags '2' is not valid and becomes '1', as does the NUL at index 7. The length 9
  // carries the text past that NUL, and the split keeps \0 from joining the next digit.
  put_text(image, app::sform_flags,
           std::string("1102111\0"
                       "1",
                       9),
           false);
  put_text(image, app::web_menu_mask, "10a0000", false);
  // Slot 1: pin 0 would index the board table at -1; slot 3: pin 40; slot
  // 4: an unknown mode. Slot 2 is sound and stays.
  put_u32(image, app::gpio_slots + 16 * 1 + 4, 0);
  // A slot takes 16 bytes: direction at +0, pin at +4, mode at +8 and value at +12. Pin 39 is the
  // highest that passes.
  put_u32(image, app::gpio_slots + 16 * 2 + 4, 39);
  put_u32(image, app::gpio_slots + 16 * 2 + 12, 1);
  put_u32(image, app::gpio_slots + 16 * 3 + 4, 40);
  put_u32(image, app::gpio_slots + 16 * 4 + 8, 6);
  // Each text field counts once however many characters are bad, so three fields and three slots
  // make 6.
  EXPECT_EQ(sanitize(image), 6);
  EXPECT_EQ(get_chars(image, app::event_format, 10), "1012111111");
  EXPECT_EQ(get_chars(image, app::sform_flags, 9), "110111111");
  EXPECT_EQ(get_chars(image, app::web_menu_mask, 7), "1010000");
  // Indexed by slot. One bad member resets the slot's direction, pin and mode together: slot 3
  // goes from pin 40 back to output, pin 7, mode 3.
  const uint32_t default_pins[5] = {1, 5, 6, 7, 8};
  for (size_t slot : {1u, 3u, 4u}) {
    EXPECT_EQ(get_u32(image, app::gpio_slots + 16 * slot), 1u) << slot;
    EXPECT_EQ(get_u32(image, app::gpio_slots + 16 * slot + 4), default_pins[slot]) << slot;
    EXPECT_EQ(get_u32(image, app::gpio_slots + 16 * slot + 8), 3u) << slot;
  }
  // A reset would have put pin 6 back here.
  EXPECT_EQ(get_u32(image, app::gpio_slots + 16 * 2 + 4), 39u);
  EXPECT_EQ(get_u32(image, app::gpio_slots + 16 * 2 + 12), 1u);
}

TEST(ConfigText, LengthStopsAtTheFieldAndSetCutsToFit) {
  char field[6];
  std::memset(field, 'z', sizeof(field));
  // With no NUL in the field, the length is the field size and the search goes no further.
  EXPECT_EQ(ConfigTextLength(field, sizeof(field)), 6u);
  // Six bytes hold five characters and the NUL, so "fgh" is dropped.
  ConfigTextSet(field, "abcdefgh");
  EXPECT_STREQ(field, "abcde");
  std::memset(field, 'z', sizeof(field));
  ConfigTextSet(field, "ab");
  // Only "ab" and its NUL are written; the old bytes behind them stay, so the field is not cleared
  // to its end.
  EXPECT_EQ(std::string(field, sizeof(field)), std::string("ab\0zzz", 6));
}

}  // namespace
