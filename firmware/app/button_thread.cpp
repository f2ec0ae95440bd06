#include "firmware/app/button_thread.h"

#include <cstring>

#include "firmware/base/board.h"
#include "firmware/base/command_events.h"
#include "firmware/base/messages.h"
#include "firmware/base/system_reboot.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/serial_core.h"
#include "firmware/serial/spi_link.h"
#include "firmware/serial/status_notify.h"
#include "firmware/sockets/socket_table.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/board_pins.h"

namespace {

constexpr uint8_t LEVEL_PRESSED = 0;
constexpr uint8_t LEVEL_RELEASED = 1;

// Press counts: the count is posted once this many polls passed since the
// last press began.
constexpr uint32_t PRESS_SETTLE_POLLS = 5;
// VANTO: a hold longer than this many polls launches AP mode (and again
// after as many more while held).
constexpr uint32_t VANTO_HOLD_POLLS = 20;
// XXX-KELDRIM: a release after up to this many polls restarts; up to the
// second limit gives factory defaults; beyond it the variant is left too.
constexpr uint32_t KELDRIM_RESTART_POLLS = 25;
constexpr uint32_t KELDRIM_FACTORY_POLLS = 75;
constexpr char DEFAULT_CUSTOMER[] = "OSTREL";

constexpr uint32_t POLLS_PER_SECOND = 1000 / BUTTON_POLL_MS;
constexpr uint32_t LINK_WATCH_POLLS = 30;
constexpr uint8_t LINK_DOWN_POLLS_LIMIT = 10;
constexpr uint32_t SOCKET_TIMER_POLLS = 10;
constexpr int FSOCK_RETRY_PERIOD = 5;  // option 6
constexpr int FSOCK_RESTART_TIME = 7;  // option 8

wiced_thread_t button_thread;
// Given once the thread has handled the level it found at start, so that a
// press made after start-up is never taken for a button held since start.
rtos_semaphore_t button_thread_ready;
constexpr uint32_t BUTTON_THREAD_READY_WAIT_MS = 1000;

// A period in seconds as polls, without wrapping for large settings.
bool PastSeconds(uint32_t counter, uint32_t seconds) {
  return static_cast<uint64_t>(counter) > static_cast<uint64_t>(seconds) * POLLS_PER_SECOND;
}

void HandlePressCount(button_press_state& state, uint8_t level) {
  if (level != state.last_level) {
    state.last_level = level;
    if (level == LEVEL_PRESSED) {
      state.polls_since_press = 0;
      ++state.press_count;
    }
  }
  if (state.press_count == 0) return;
  if (++state.polls_since_press > PRESS_SETTLE_POLLS) {
    PostCommandEvent(CMD_EVENT_SYSTEM, static_cast<uint16_t>(state.press_count));
    state.press_count = 0;
    state.polls_since_press = 0;
  }
}

void HandleVantoHold(button_press_state& state, uint8_t level) {
  if (level != LEVEL_PRESSED) {
    state.hold_count = 0;
    state.armed = true;
    return;
  }
  // A button held since start never arms.
  if (!state.armed) return;
  if (++state.hold_count > VANTO_HOLD_POLLS) {
    PostCommandEvent(CMD_EVENT_SYSTEM, SYSTEM_EVENT_AP_MODE_LAUNCH);
    state.hold_count = 0;
  }
}

void SetDefaultCustomer() {
  record_guard hold;
  std::memset(g_app_config.customer, 0, sizeof g_app_config.customer);
  std::memcpy(g_app_config.customer, DEFAULT_CUSTOMER, sizeof DEFAULT_CUSTOMER - 1);
}

button_action HandleKeldrimHold(button_press_state& state, uint8_t level) {
  if (level == LEVEL_PRESSED) {
    if (state.armed) ++state.hold_count;
    return button_action::none;
  }
  const uint32_t held = state.hold_count;
  if (held == 0) {
    state.armed = true;
    return button_action::none;
  }
  if (held <= KELDRIM_RESTART_POLLS) {
    KVS2w_StatusNotifyArg(RESULT_OK, 0);
    state.hold_count = 0;
    return button_action::restart;
  }
  // The factory defaults keep the customer field, so the module leaves
  // this variant only when the name is changed first.
  if (held > KELDRIM_FACTORY_POLLS) SetDefaultCustomer();
  PostCommandEvent(CMD_EVENT_SYSTEM, SYSTEM_EVENT_FACTORY_DEFAULT);
  state.hold_count = 0;
  state.armed = true;
  return button_action::none;
}

// What the duties read of the record, taken at once.
struct duty_settings {
  uint32_t retry_seconds;
  uint32_t restart_seconds;
  uint32_t resend_seconds;
  bool stored_socket_opens_at_start;
};

duty_settings ReadDutySettings() {
  record_guard hold;
  const char* open_type = g_app_config.scon_open_type;
  return {g_app_config.fsock_options[FSOCK_RETRY_PERIOD], g_app_config.fsock_options[FSOCK_RESTART_TIME],
          g_app_config.resend_period, std::strcmp(open_type, "SO") == 0 || std::strcmp(open_type, "S") == 0};
}

void WatchLink(periodic_duty_counters& c) {
  if (!(++c.link_watch > LINK_WATCH_POLLS || c.link_down_polls != 0)) return;
  if (link_up_flag.load() != 1) {
    c.link_watch = 0;
    c.link_down_polls = 0;
    return;
  }
  if (IsWifiLinkUp() == 1) {
    c.link_watch = 0;
    c.link_down_polls = 0;
    return;
  }
  // Down: tested again at every poll until the limit.
  if (++c.link_down_polls <= LINK_DOWN_POLLS_LIMIT) {
    c.link_watch = 0;
    return;
  }
  if (WifiDirectStarted() == 1) PostCommandEvent(CMD_EVENT_LINK_DOWN, 0);
  c.link_watch = 0;
  c.link_down_polls = 0;
}

uint8_t ReadButtonLevel() { return platform_pin_get(GPIO_BUTTON) ? LEVEL_RELEASED : LEVEL_PRESSED; }

}  // namespace

button_variant ButtonVariantOf(const char* customer) {
  if (std::strcmp(customer, "VANTO") == 0) return button_variant::vanto_hold;
  if (std::strcmp(customer, "XXX-KELDRIM") == 0) return button_variant::xxx_keldrim_hold;
  return button_variant::press_count;
}

button_press_state ButtonStateAtStart(uint8_t level) {
  button_press_state state;
  state.last_level = level;
  return state;
}

button_action HandleButtonLevel(button_press_state& state, button_variant variant, uint8_t level) {
  switch (variant) {
    case button_variant::vanto_hold: HandleVantoHold(state, level); return button_action::none;
    case button_variant::xxx_keldrim_hold: return HandleKeldrimHold(state, level);
    default: HandlePressCount(state, level); return button_action::none;
  }
}

button_action RunPeriodicDuties(periodic_duty_counters& c) {
  const duty_settings settings = ReadDutySettings();
  button_action action = button_action::none;

  ++c.stored_socket_retry;
  if (settings.retry_seconds != 0 && PastSeconds(c.stored_socket_retry, settings.retry_seconds)) {
    PostCommandEvent(CMD_EVENT_OPEN_STORED_SOCKET, 0);
    c.stored_socket_retry = 0;
  }

  WatchLink(c);

  if (++c.socket_timer > SOCKET_TIMER_POLLS) {
    PostCommandEvent(CMD_EVENT_SOCKET_TIMER, 0);
    c.socket_timer = 0;
  }

  ++c.connect_resend;
  if (settings.resend_seconds != 0 && PastSeconds(c.connect_resend, settings.resend_seconds)) {
    if (DataModeSocketFlag() == 1 && ConnectAcknowledged() == 0) {
      KVS2w_StatusNotifyArg(EVENT_CONNECT, 0);
    }
    c.connect_resend = 0;
  }

  if (settings.restart_seconds != 0) {
    if (IsWifiLinkUp() != 1) {
      c.stored_socket_restart = 0;
    } else if (PastSeconds(++c.stored_socket_restart, settings.restart_seconds)) {
      if (settings.stored_socket_opens_at_start && !AnySocketInUse()) action = button_action::restart;
      c.stored_socket_restart = 0;
    }
  }

  spi_rx_flow_release();
  return action;
}

void ButtonMonitorThread(uint32_t) {
  uint8_t level = ReadButtonLevel();
  button_press_state state = ButtonStateAtStart(level);
  periodic_duty_counters counters;
  bool first_poll = true;
  for (;;) {
    char customer[sizeof g_app_config.customer + 1] = {};
    {
      record_guard hold;
      std::memcpy(customer, g_app_config.customer, sizeof g_app_config.customer);
    }
    button_action action = HandleButtonLevel(state, ButtonVariantOf(customer), level);
    if (first_poll) {
      first_poll = false;
      rtos_semaphore_set(&button_thread_ready);
    }
    if (action != button_action::restart) {
      if (rtos_delay_ms(BUTTON_POLL_MS) != 0) return;
      action = RunPeriodicDuties(counters);
    }
    // Off the application thread the restart is posted to the command
    // queue, where the clean-up runs; this call waits for it.
    if (action == button_action::restart) SystemReboot();
    level = ReadButtonLevel();
  }
}

int StartButtonMonitorThread() {
  // The semaphore lives until the next reset: a thread late beyond the wait
  // below still finds it.
  if (rtos_semaphore_init(&button_thread_ready) != RTOS_SUCCESS) return RTOS_ERROR;
  const int created = wiced_rtos_create_thread(&button_thread, BUTTON_THREAD_PRIORITY, "check gpio thread",
                                               ButtonMonitorThread, BUTTON_THREAD_STACK_BYTES, 0);
  if (created == RTOS_SUCCESS) rtos_semaphore_get(&button_thread_ready, BUTTON_THREAD_READY_WAIT_MS);
  return created;
}
