// Helpers of the radio tests: an air from text, SSID records, waiting on a
// condition with a deadline, and a recorder of link events.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/air/air_file.h"
#include "platform/radio/radio_wifi.h"

// The length keeps the full text size while the copy stops at RADIO_SSID_MAX, so a longer text
// gives a record that declares more than it holds. The record starts zeroed, which leaves the
// bytes after a short text at zero.
inline radio_ssid make_ssid(const std::string& text) {
  radio_ssid ssid{};
  ssid.length = static_cast<uint8_t>(text.size());
  std::memcpy(ssid.value, text.data(), std::min<size_t>(text.size(), RADIO_SSID_MAX));
  return ssid;
}

// A failed ASSERT returns from this helper only, so the calling test runs on with the failure
// recorded.
inline void start_air(const std::string& text) {
  air_config air;
  std::string error;
  ASSERT_EQ(air_parse(text.data(), text.size(), "test air", &air, &error), 0) << error;
  ASSERT_EQ(radio_start(air), 0);
}

// The predicate is tested before the clock, so a condition that already holds succeeds even with a
// timeout of 0.
template <typename Predicate>
bool wait_until(Predicate predicate, int timeout_ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct recorded_event {
  uint32_t type;
  uint16_t flags;
  uint32_t status;
  uint8_t interface;
  std::thread::id thread;
};

// Registered as the link-event handler; keeps what arrives.
class event_recorder {
 public:
  // Static, so that it fits a plain callback; user_data carries the recorder. The lock is needed
  // because events may arrive on another thread than the one that reads them.
  static void* handle(const radio_event_header* header, const uint8_t*, void* user_data) {
    auto* self = static_cast<event_recorder*>(user_data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back(
        {header->event_type, header->flags, header->status, header->interface, std::this_thread::get_id()});
    return user_data;
  }
  void register_for_link_events() {
    static const uint32_t events[] = {RADIO_EVENT_LINK, RADIO_EVENT_DEAUTHENTICATED, RADIO_EVENT_ROAM,
                                      RADIO_EVENT_KEY_HANDSHAKE, RADIO_EVENT_LIST_END};
    ASSERT_EQ(wifi_set_event_handler(events, &event_recorder::handle, this), 0);
  }
  // Returns a copy made under the lock, so callers can walk it while more events arrive.
  std::vector<recorded_event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool wait_count(size_t count) {
    return wait_until([&] { return events().size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::vector<recorded_event> events_;
};

// A test may call radio_stop itself, so the stop in TearDown can be the second one.
class RadioTest : public ::testing::Test {
 protected:
  // Stopped before the recorder goes, so no event can reach it afterwards.
  void TearDown() override { radio_stop(); }
  event_recorder recorder;
};
