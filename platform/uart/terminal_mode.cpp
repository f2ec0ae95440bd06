/*
 * Switches a terminal to raw mode and later puts its earlier settings back. The saved settings,
 * the descriptor and a flag are shared: entering raw mode fills them, and restoring clears the
 * flag. The settings can also be written out as hex and passed to a later entry call, which then
 * keeps the original state instead of reading back the raw one.
 */
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/uart/host_uart_endpoint.h"

namespace {

// Read by signal handlers: written once before raw mode is entered.
struct termios saved_state;
int console_fd = -1;
std::atomic<bool> console_raw{false};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Needs exactly two lower-case digits per byte, so "1b" gives 0x1B; a bad digit midway leaves out
// partly written.
bool decode_hex(const char* text, void* out, size_t size) {
  if (strlen(text) != size * 2) return false;
  auto* bytes = static_cast<unsigned char*>(out);
  for (size_t i = 0; i < size; ++i) {
    int high = hex_value(text[2 * i]);
    int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

}  // namespace

int terminal_set_raw(int fd) {
  struct termios raw;
  if (tcgetattr(fd, &raw) != 0) return -1;
  cfmakeraw(&raw);
  // A read waits for at least one byte, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &raw);
}

int terminal_enter_raw(int fd, const char* saved_hex, char* error_text, size_t error_size) {
  struct termios original;
  if (saved_hex != nullptr && decode_hex(saved_hex, &original, sizeof original)) {
    // Still raw from the run before the reset.
  } else if (tcgetattr(fd, &original) != 0) {
    snprintf(error_text, error_size, "cannot read the terminal settings: %s", strerror(errno));
    return -1;
  }
  saved_state = original;
  console_fd = fd;
  // Set after the state and descriptor it vouches for, but before the switch, so a signal arriving
  // in between can already restore.
  console_raw = true;
  if (terminal_set_raw(fd) != 0) {
    console_raw = false;
    snprintf(error_text, error_size, "cannot make the terminal raw: %s", strerror(errno));
    return -1;
  }
  return 0;
}

void terminal_restore() {
  // The exchange lets one caller through per entry; later calls do nothing.
  if (console_raw.exchange(false)) tcsetattr(console_fd, TCSANOW, &saved_state);
}

bool terminal_is_raw() { return console_raw; }

bool terminal_saved_state_hex(char* out, size_t out_size) {
  if (!console_raw || out_size < sizeof saved_state * 2 + 1) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&saved_state);
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof saved_state; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  out[sizeof saved_state * 2] = '\0';
  return true;
}
