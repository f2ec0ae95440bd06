// What the factory defaults of each customer variant hold where the variants
// differ, typed from the product's tables (never taken from the code under
// test). Shared by the record's unit tests and the module's end-to-end tests.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>

struct variant_golden {
  const char* customer;  // null: 20 old bytes, no NUL
  uint32_t baud;
  uint16_t flow_control;
  const char* menu_mask;
  std::optional<uint8_t> antenna;  // empty: kept
  uint32_t option6, option8;
  uint8_t event_delay;
  uint32_t resend_period;
  std::optional<std::pair<uint16_t, uint16_t>> mext1;  // empty: kept
  const char* check_data;
  bool service_domain;
};

inline void PrintTo(const variant_golden& v, std::ostream* out) {
  *out << (v.customer == nullptr ? "(no NUL)" : v.customer);
}

// The seven names "+MCUSTOM=" accepts.
inline constexpr variant_golden kNamedVariants[] = {
    {"OSTREL", 115200, 0, "1111111", {}, 0, 0, 0, 0, {}, "", false},
    {"BRAXVELIN", 115200, 0, "1111111", {}, 0, 0, 0, 0, {}, "", false},
    {"TALMORE", 38400, 0, "1000000", {}, 0, 0, 0, 0, {}, "", false},
    {"VANTO", 9600, 0, "1111111", 1, 0, 0, 0, 0, {}, "", false},
    {"KELDRIM", 1843200, 0x300, "1111111", {}, 0, 0, 0, 0, {}, "", false},
    {"DRENOA", 115200, 0, "1111111", {}, 30, 0, 100, 20, std::make_pair(uint16_t{11}, uint16_t{240}), "A1001", false},
    {"RUROVI", 115200, 0, "1111111", {}, 30, 600, 0, 0, {}, "", true},
};
