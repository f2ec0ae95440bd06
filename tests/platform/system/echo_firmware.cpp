// A stand-in firmware for the platform's end-to-end tests. It echoes every
// host byte and acts on a few control bytes:
//   0x01  reports "start=<n> cause=<c> pid=<pid> app0=<hex>\r\n"
//   0x02  software reset
//   0x03  starts the watchdog (300 ms) and never kicks it
//   0x04  adds one to byte 0 of the application section, saves it and
//         answers "saved\r\n" (or "save failed\r\n")
//   0x05  starts the watchdog (500 ms) and kicks it every 10 ms until 0x06
// Bytes delivered beyond the room it offered are reported as "OVERFLOW".
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/bootloader/bootloader_api.h"
#include "platform/system/platform_main.h"
#include "platform/system/system.h"
#include "platform/uart/host_uart.h"

namespace {

constexpr size_t RING_CAPACITY = 2047;

std::mutex ring_lock;
std::condition_variable ring_filled;
std::deque<uint8_t> ring;
std::atomic<bool> overflowed{false};
std::atomic<bool> kicking{false};

size_t ring_room() {
  std::lock_guard lock(ring_lock);
  return RING_CAPACITY - ring.size();
}

void ring_deliver(const uint8_t* data, size_t length) {
  std::lock_guard lock(ring_lock);
  if (length > RING_CAPACITY - ring.size()) overflowed = true;
  ring.insert(ring.end(), data, data + length);
  ring_filled.notify_one();
}

uint8_t next_byte() {
  std::unique_lock lock(ring_lock);
  ring_filled.wait(lock, [] { return !ring.empty(); });
  uint8_t byte = ring.front();
  ring.pop_front();
  return byte;
}

void say(const std::string& text) { host_uart_write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

void report_state() {
  char line[128];
  snprintf(line, sizeof line, "start=%u cause=%u pid=%ld app0=%02X\r\n", platform_start_count(),
           static_cast<unsigned>(platform_reset_cause_get()), static_cast<long>(getpid()), bootloader_app_section()[0]);
  say(line);
}

void save_counter() {
  uint8_t value = static_cast<uint8_t>(bootloader_app_section()[0] + 1);
  say(bootloader_write_app_section(0, &value, 1) == 0 ? "saved\r\n" : "save failed\r\n");
}

void kick_until_told() {
  kicking = true;
  platform_watchdog_start(500);
  std::thread([] {
    while (kicking) {
      platform_watchdog_kick();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }).detach();
}

void echo_firmware_start() {
  host_uart_start_receiving({ring_room, ring_deliver});
  for (;;) {
    uint8_t byte = next_byte();
    if (overflowed.exchange(false)) say("OVERFLOW");
    switch (byte) {
      case 0x01: report_state(); break;
      case 0x02: platform_reset(RESET_CAUSE_SOFTWARE);
      case 0x03:
        platform_watchdog_start(300);
        for (;;) pause();
      case 0x04: save_counter(); break;
      case 0x05: kick_until_told(); break;
      case 0x06: kicking = false; break;
      default: host_uart_write(&byte, 1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return platform_main(argc, argv, echo_firmware_start); }
