// "check gpio thread": polls the module's button about every 100 ms, turns
// presses into system events by customer variant, and carries the periodic
// duties (stored-socket retry, link watch, socket timer tick, CONNECT
// resend, stored-socket restart, SPI flow release). Everything but printing
// goes to the main loop as command events; a restart is asked for through
// the command queue as well.
#pragma once
#include <cstdint>

constexpr uint32_t BUTTON_POLL_MS = 100;
constexpr uint8_t BUTTON_THREAD_PRIORITY = 10;
constexpr uint32_t BUTTON_THREAD_STACK_BYTES = 4096;

// How the button is read: press counts (every customer but two) or long holds.
enum class button_variant : uint8_t { press_count, vanto_hold, xxx_keldrim_hold };
button_variant ButtonVariantOf(const char* customer);

// The thread's own press state; level 1 released, 0 pressed.
struct button_press_state {
  uint8_t last_level = 1;
  uint32_t press_count = 0;
  uint32_t polls_since_press = 0;
  bool armed = false;
  uint32_t hold_count = 0;
};
// The state for the level read once before the first poll.
button_press_state ButtonStateAtStart(uint8_t level);

// What a poll leaves for the thread itself to do.
enum class button_action : uint8_t { none, restart };

// Handles one read of the level for the variant: posts system events,
// prints, and may ask for a restart.
button_action HandleButtonLevel(button_press_state& state, button_variant variant, uint8_t level);

// Poll counters of the periodic duties; each duty compares its counter after
// increasing it, so a duty with a limit of N fires on poll N + 1.
struct periodic_duty_counters {
  uint32_t stored_socket_retry = 0;
  uint32_t link_watch = 0;
  uint32_t socket_timer = 0;
  uint32_t connect_resend = 0;
  uint32_t stored_socket_restart = 0;
  uint8_t link_down_polls = 0;
};
// One round of the six duties in their order.
button_action RunPeriodicDuties(periodic_duty_counters& counters);

// Creates "check gpio thread" once and waits (at most a second) until it has
// read the button's level at start. RTOS_SUCCESS or the create's failure.
int StartButtonMonitorThread();
// Thread entry: ends only when the thread is woken (deleted) or the module
// restarts.
void ButtonMonitorThread(uint32_t unused);
