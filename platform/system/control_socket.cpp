// The control socket: a table of commands and one thread that serves up to
// eight clients with poll(), none of which can hold the others.
#include "platform/system/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/lan/dhcp_server.h"
#include "platform/lan/lan_ping.h"
#include "platform/radio/radio_p2p.h"
#include "platform/radio/radio_service_thread.h"
#include "platform/radio/radio_wifi.h"
#include "platform/system/board_pins.h"
#include "platform/system/system.h"

namespace {

constexpr uint8_t BUTTON_PIN = 2;  // board GPIO index of the button; low while pressed
constexpr uint32_t BUTTON_PRESS_DEFAULT_MS = 300;
constexpr uint32_t BUTTON_PRESS_MAX_MS = 10000;
constexpr size_t CONTROL_LINE_MAX = 1023;
constexpr size_t CONTROL_CLIENTS_MAX = 8;
// The codes of the firmware's command queue that other threads post.
constexpr uint32_t COMMAND_EVENT_FIRST = 101;
constexpr uint32_t COMMAND_EVENT_LAST = 107;

std::atomic<control_command_event_sink> command_event_sink{nullptr};

std::string ok(const std::string& text = "") { return text.empty() ? "OK" : "OK " + text; }
std::string error(const std::string& text) { return "ERROR " + text; }

// Takes decimal, 0x hex and leading-zero octal, so 0x10 is 16 and 010 is 8. *value is written only
// on success.
bool parse_number(const std::string& text, uint32_t* value) {
  // Ten characters hold the largest value either way: 4294967295 or 0xFFFFFFFF.
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  // strtoull accepts a sign and would turn -1 into a huge number, so signs are refused by their
  // character.
  if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull || text[0] == '-' || text[0] == '+') return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// For a handshake the argument is a status word and target_required plays no part; for the other
// actions it is the target, passed on empty when it is optional. The radio's reply text goes back
// in both outcomes.
std::string radio_event_command(const std::string& action, const std::string& argument, bool target_required) {
  air_event event;
  event.action = action;
  if (action == "handshake") {
    if (!parse_number(argument, &event.status)) return error("handshake needs a status word");
  } else {
    if (target_required && argument.empty()) return error(action + " needs an SSID or BSSID");
    event.target = argument;
  }
  std::string reply;
  return radio_apply_event(event, &reply) == 0 ? ok(reply) : error(reply);
}

// What a command leaves to be done later: a press's release. The socket
// server waits for it without holding its other clients; a direct call
// of control_execute waits in place.
struct control_followup {
  uint32_t release_button_after_ms = 0;
};

void release_button() { platform_pin_set_external_level(BUTTON_PIN, true); }

// A press only pulls the pin low and notes the time in followup; whoever ran the command has to
// call release_button later. Down and up leave followup at 0, so a down lasts until something
// raises the pin.
std::string button_command(const std::string& argument, control_followup* followup) {
  std::vector<std::string> words = split(argument);
  if (words.size() == 1 && words[0] == "down") {
    platform_pin_set_external_level(BUTTON_PIN, false);
    return ok();
  }
  if (words.size() == 1 && words[0] == "up") {
    platform_pin_set_external_level(BUTTON_PIN, true);
    return ok();
  }
  if (!words.empty() && words[0] == "press" && words.size() <= 2) {
    uint32_t ms = BUTTON_PRESS_DEFAULT_MS;
    // 0 is refused because a follow-up of 0 means there is no press to end.
    if (words.size() == 2 && (!parse_number(words[1], &ms) || ms == 0 || ms > BUTTON_PRESS_MAX_MS)) {
      return error("press time must be 1-10000 ms");
    }
    platform_pin_set_external_level(BUTTON_PIN, false);
    followup->release_button_after_ms = ms;
    return ok();
  }
  return error("button down | button up | button press [ms]");
}

std::string gpio_command(const std::string& argument) {
  std::vector<std::string> words = split(argument);
  uint32_t pin = 0, level = 0;
  if (words.size() != 2 || !parse_number(words[0], &pin) || pin >= BOARD_PIN_COUNT || !parse_number(words[1], &level) ||
      level > 1) {
    return error("gpio <0-" + std::to_string(BOARD_PIN_COUNT - 1) + "> <0|1>");
  }
  platform_pin_set_external_level(static_cast<uint8_t>(pin), level == 1);
  return ok();
}

std::string adc_command(const std::string& argument) {
  std::vector<std::string> words = split(argument);
  uint32_t input = 0, value = 0;
  // Inputs above 255 would wrap in the cast below, 256 becoming input 0.
  if (words.size() != 2 || !parse_number(words[0], &input) || input > 255 || !parse_number(words[1], &value) ||
      value > 4095) {
    return error("adc <input> <0-4095>");
  }
  platform_adc_set(static_cast<uint8_t>(input), static_cast<uint16_t>(value));
  // The board has few inputs; one it does not have keeps reading 0.
  if (platform_adc_read(static_cast<uint8_t>(input)) != value) return error("no ADC input " + words[0]);
  return ok();
}

const char* pin_mode_name(pin_mode_code mode) {
  switch (mode) {
    case PIN_INPUT_PULL_UP: return "in-pull-up";
    case PIN_INPUT_PULL_DOWN: return "in-pull-down";
    case PIN_INPUT_FLOATING: return "in";
    case PIN_OUTPUT_PUSH_PULL: return "out";
    case PIN_OUTPUT_OPEN_DRAIN: return "out-open-drain";
    case PIN_OUTPUT_OPEN_DRAIN_PULL_UP: return "out-open-drain-pull-up";
    case PIN_PWM: return "pwm";
    default: return "unconfigured";
  }
}

// "pins log <pin>": the pin's logged changes, oldest first, as
// "<level>@<ms>" (the level driven or seen, the module's tick).
std::string pin_log_command(const std::string& argument) {
  char* end = nullptr;
  const unsigned long pin = std::strtoul(argument.c_str(), &end, 10);
  if (argument.empty() || *end != '\0' || pin >= BOARD_PIN_COUNT) return error("pins log <pin 0-39>");
  // 4096 entries exceed the 512 the pin log keeps, so the copy holds every change still in the
  // ring; resize then trims to the count returned.
  std::vector<pin_change> changes(4096);
  changes.resize(platform_pin_change_log(changes.data(), changes.size()));
  std::string text;
  for (const pin_change& change : changes) {
    if (change.pin != pin) continue;
    if (!text.empty()) text += ' ';
    text += std::string(change.high ? "1" : "0") + "@" + std::to_string(change.time_ms);
  }
  return ok(text);
}

std::string pins_command(const std::string& argument) {
  // run_command has trimmed the argument, so a bare log lacks the space and falls to the usage
  // error below.
  if (argument.rfind("log ", 0) == 0) return pin_log_command(argument.substr(4));
  if (!argument.empty()) return error("pins | pins log <pin>");
  std::string text;
  for (uint8_t pin = 0; pin < BOARD_PIN_COUNT; ++pin) {
    pin_mode_code mode = platform_pin_mode(pin);
    if (mode == PIN_UNCONFIGURED) continue;
    if (!text.empty()) text += ' ';
    text += std::to_string(pin) + "=" + pin_mode_name(mode) + ":";
    uint32_t hz = 0;
    uint8_t duty = 0;
    // A timer's pin has no one level: its frequency and duty stand there.
    if (platform_pwm_get(pin, &hz, &duty)) text += std::to_string(hz) + "Hz/" + std::to_string(duty) + "%";
    else text += platform_pin_get(pin) ? "1" : "0";
  }
  return ok(text);
}

std::string start_command(const std::string& argument) {
  if (argument == "count") return ok(std::to_string(platform_start_count()));
  if (!argument.empty()) return error("start | start count");
  const char* cause = "power-on";
  switch (platform_reset_cause_get()) {
    case RESET_CAUSE_SOFTWARE: cause = "software"; break;
    case RESET_CAUSE_WATCHDOG: cause = "watchdog"; break;
    default: break;
  }
  return ok("count=" + std::to_string(platform_start_count()) + " cause=" + cause);
}

// Stands in for the threads that post command events (the button above all).
std::string command_event_command(const std::string& argument) {
  std::vector<std::string> words = split(argument);
  uint32_t code = 0, event_argument = 0;
  if (words.size() != 2 || !parse_number(words[0], &code) || code < COMMAND_EVENT_FIRST || code > COMMAND_EVENT_LAST ||
      !parse_number(words[1], &event_argument) || event_argument > 0xFFFF) {
    return error("command-event <101-107> <0-65535>");
  }
  // Loaded once, so the pointer tested is the pointer called even if the sink is changed
  // meanwhile.
  control_command_event_sink sink = command_event_sink.load();
  if (sink == nullptr) return error("no command queue yet");
  sink(static_cast<uint16_t>(code), static_cast<uint16_t>(event_argument));
  return ok();
}

// Declared ahead because the table names help_command and help_command walks the table.
std::string help_command(const std::string&);

// Each row sets exactly one of the two function pointers; run_command tests handler and takes the
// other when it is null.
struct control_command {
  const char* name;
  std::string (*handler)(const std::string& argument);
  // In place of handler, for a command that leaves a follow-up.
  std::string (*handler_with_followup)(const std::string& argument, control_followup* followup) = nullptr;
};

const control_command control_commands[] = {
    {"ap-down", [](const std::string& a) { return radio_event_command("ap-down", a, true); }},
    {"ap-up", [](const std::string& a) { return radio_event_command("ap-up", a, true); }},
    {"deauth", [](const std::string& a) { return radio_event_command("deauth", a, false); }},
    {"roam", [](const std::string& a) { return radio_event_command("roam", a, false); }},
    {"handshake", [](const std::string& a) { return radio_event_command("handshake", a, true); }},
    {"wps-open", [](const std::string& a) { return radio_event_command("wps-open", a, true); }},
    {"button", nullptr, button_command},
    {"gpio", gpio_command},
    {"adc", adc_command},
    {"radio", [](const std::string& a) { return a == "state" ? ok(radio_state_text()) : error("radio state"); }},
    {"p2p", [](const std::string& a) { return a == "state" ? ok(radio_p2p_state_text()) : error("p2p state"); }},
    {"pins", pins_command},
    {"leases", [](const std::string&) { return ok(dhcp_server_leases_text()); }},
    {"pings", [](const std::string&) { return ok(std::to_string(lan_ping_count())); }},
    {"start", start_command},
    {"command-event", command_event_command},
    {"help", help_command},
};

std::string help_command(const std::string&) {
  std::string names;
  for (const control_command& command : control_commands) names += std::string(names.empty() ? "" : " ") + command.name;
  return ok(names);
}

// mutex guards path, the name to unlink when the service stops; control_socket_start and
// control_socket_stop both take it to change path.
struct control_state {
  std::mutex mutex;
  std::string path;
  radio_service_thread service;
};

control_state& control() {
  static control_state state;
  return state;
}

// Splits a line into name and argument and runs the row whose name matches whole. A line of two
// blanks, button, three blanks, press 500 and a blank gives the name button and the argument press
// 500; blanks inside the argument stay.
std::string run_command(const std::string& raw_line, control_followup* followup) {
  std::string line = raw_line;
  // Lets clients that end lines with CR LF work, as only the LF was taken off before.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return error("empty command");
  line = line.substr(start);
  size_t space = line.find(' ');
  std::string name = line.substr(0, space);
  std::string argument;
  if (space != std::string::npos) {
    argument = line.substr(space + 1);
    size_t first = argument.find_first_not_of(' ');
    size_t last = argument.find_last_not_of(' ');
    argument = first == std::string::npos ? "" : argument.substr(first, last - first + 1);
  }
  for (const control_command& command : control_commands) {
    if (name != command.name) continue;
    return command.handler ? command.handler(argument) : command.handler_with_followup(argument, followup);
  }
  return error("unknown command " + name + " (try help)");
}

// One thread serves every client without ever blocking on one: sockets are
// non-blocking, replies wait in a client's own buffer, and a press holds only
// the client that asked for it (its later lines wait for the release, so
// replies keep their order).
using control_clock = std::chrono::steady_clock;

// One connection. Bytes go from received to line to a command, and its reply to replies, or to
// reply_after_release while a press runs. line outlives a single receive, so a command may arrive
// in pieces.
struct control_client {
  int fd = -1;
  std::string received;  // bytes not yet taken into lines
  std::string line;
  bool overflowed = false;
  std::string replies;  // not yet sent
  bool pressing = false;
  control_clock::time_point release_at;
  std::string reply_after_release;
  bool input_ended = false;  // the client sent its last byte
  bool gone = false;         // the connection broke; kept only for its press
};

// Replies a client has not read; above this its further lines wait, so a
// client that never reads costs a bounded buffer and the kernel's.
constexpr size_t CONTROL_REPLIES_MAX = 64 * 1024;

// Used both to run lines and to ask poll for input, so a client that is held also stops being read
// and its sender fills the kernel's buffer instead.
bool taking_lines(const control_client& client) {
  return !client.pressing && !client.gone && client.replies.size() < CONTROL_REPLIES_MAX;
}

// Goes byte by byte and stops as soon as a press starts or the replies reach their limit. When the
// lines button press 500 and start arrive together, the first 17 bytes are used and start stays in
// received until the release.
void run_received_lines(control_client& client) {
  size_t used = 0;
  while (used < client.received.size() && taking_lines(client)) {
    char c = client.received[used++];
    if (c != '\n') {
      // A line of 1024 bytes keeps 1023 and sets overflowed; the rest is dropped up to the
      // newline, which then gets one error and runs nothing.
      if (client.line.size() < CONTROL_LINE_MAX) {
        client.line += c;
      } else {
        client.overflowed = true;
      }
      continue;
    }
    control_followup followup;
    std::string reply = client.overflowed ? error("line too long") : run_command(client.line, &followup);
    client.line.clear();
    client.overflowed = false;
    if (followup.release_button_after_ms > 0) {
      // The reply is held back until the release, so its arrival tells the client that the press
      // is over.
      client.pressing = true;
      client.release_at = control_clock::now() + std::chrono::milliseconds(followup.release_button_after_ms);
      client.reply_after_release = reply;
    } else {
      client.replies += reply + "\n";
    }
  }
  client.received.erase(0, used);
}

// False when the connection broke.
bool send_replies(control_client& client) {
  while (!client.replies.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would end the
    // process by default.
    ssize_t n = send(client.fd, client.replies.data(), client.replies.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    // A partial send drops just what the kernel took; a full kernel buffer leaves the rest for the
    // next POLLOUT.
    client.replies.erase(0, static_cast<size_t>(n));
  }
  return true;
}

// False when the connection broke.
bool receive(control_client& client) {
  char buffer[4096];
  ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  // End of input is not a broken connection: replies still go out to a client that closed just its
  // sending side.
  if (n == 0) {
    client.input_ended = true;
    return true;
  }
  client.received.append(buffer, static_cast<size_t>(n));
  return true;
}

// The button goes up when the last press that holds it ends.
void end_press(std::vector<control_client>& clients, control_client& client) {
  client.pressing = false;
  // With a 300 ms press on one client and a 500 ms press on another begun together, the first end
  // finds the other pressing and leaves the pin low; the second raises it.
  for (const control_client& other : clients) {
    if (&other != &client && other.pressing) return;
  }
  release_button();
}

// A pressing client is never finished, even when gone, since dropping it would lose release_at and
// leave the button down. A client that ended its input stays until its received bytes are used and
// its replies sent.
bool finished(const control_client& client) {
  if (client.pressing) return false;
  return client.gone || (client.input_ended && client.received.empty() && client.replies.empty());
}

// Until the earliest press ends; -1 (no limit) when nothing is pressed.
int wait_for_releases_ms(const std::vector<control_client>& clients) {
  int wait_ms = -1;
  control_clock::time_point now = control_clock::now();
  for (const control_client& client : clients) {
    if (!client.pressing) continue;
    // Rounded up: 0.4 ms left becomes 1, where rounding down would give 0 and make poll spin until
    // the release is due.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(client.release_at - now).count();
    int ms = left > 0 ? static_cast<int>(left) : 0;
    if (wait_ms < 0 || ms < wait_ms) wait_ms = ms;
  }
  return wait_ms;
}

// What one poll watches: the stop and listening sockets first, then each
// live client.
struct control_poll_set {
  std::vector<pollfd> fds;
  std::vector<size_t> polled;  // client index of fds[2 + i]
};

control_poll_set poll_set(int listen_fd, int stop_fd, const std::vector<control_client>& clients) {
  control_poll_set set;
  set.fds = {{stop_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
  for (size_t i = 0; i < clients.size(); ++i) {
    const control_client& client = clients[i];
    // A broken socket would report its hang-up at once on every poll, so one kept for its press is
    // left out.
    if (client.gone) continue;
    short events = 0;
    if (taking_lines(client) && !client.input_ended) events |= POLLIN;
    if (!client.replies.empty()) events |= POLLOUT;
    // Pushed even with no events asked, because poll reports POLLERR and POLLHUP regardless.
    set.fds.push_back({client.fd, events, 0});
    set.polled.push_back(i);
  }
  return set;
}

void move_polled_bytes(const control_poll_set& set, std::vector<control_client>& clients) {
  for (size_t k = 0; k < set.polled.size(); ++k) {
    control_client& client = clients[set.polled[k]];
    short revents = set.fds[k + 2].revents;
    bool alive = true;
    if (revents & POLLIN) alive = receive(client);
    if (alive && (revents & POLLOUT)) alive = send_replies(client);
    // A hang-up together with POLLIN can still have bytes to read, so the client lives on until
    // recv returns 0 or fails.
    if (alive && (revents & (POLLERR | POLLHUP)) && !(revents & POLLIN)) alive = false;
    if (!alive) client.gone = true;
  }
}

// Ends the presses that are due, runs the lines received and sends what
// that answered.
void advance_clients(std::vector<control_client>& clients) {
  control_clock::time_point now = control_clock::now();
  for (control_client& client : clients) {
    if (client.pressing && client.release_at <= now) {
      end_press(clients, client);
      // The press's reply goes in before the held lines run, which keeps replies in the order of
      // the commands.
      client.replies += client.reply_after_release + "\n";
    }
    run_received_lines(client);
    if (!client.gone && !send_replies(client)) client.gone = true;
  }
}

void drop_finished(std::vector<control_client>& clients) {
  // Backwards, so that an erase moves just the clients already looked at.
  for (size_t i = clients.size(); i-- > 0;) {
    if (!finished(clients[i])) continue;
    close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<long>(i));
  }
}

// A client over the limit is still accepted, since leaving it in the queue would make poll report
// the listening socket at once each time; it gets an error line if that can be sent, and is
// closed.
void accept_client(int listen_fd, std::vector<control_client>& clients) {
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0 && clients.size() >= CONTROL_CLIENTS_MAX) {
    std::string refusal = error("too many clients") + "\n";
    [[maybe_unused]] ssize_t n = send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
  } else if (fd >= 0) {
    control_client client;
    client.fd = fd;
    clients.push_back(std::move(client));
  }
}

// Stopped (a reset, the end): a press still running ends now.
void close_all(const std::vector<control_client>& clients) {
  bool pressed = false;
  for (const control_client& client : clients) {
    pressed = pressed || client.pressing;
    close(client.fd);
  }
  if (pressed) release_button();
}

// The serving thread's loop, until stop_fd has an event or poll fails for a reason other than a
// signal. A poll that times out has no revents set and passes through just to let advance_clients
// end the due press.
void serve(int listen_fd, int stop_fd) {
  std::vector<control_client> clients;
  for (;;) {
    int wait_ms = wait_for_releases_ms(clients);
    control_poll_set set = poll_set(listen_fd, stop_fd, clients);
    if (poll(set.fds.data(), set.fds.size(), wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (set.fds[0].revents) break;
    move_polled_bytes(set, clients);
    advance_clients(clients);
    drop_finished(clients);
    // Last in the pass: the indexes in set no longer matter by now, and a slot freed by
    // drop_finished can be taken at once.
    if (set.fds[1].revents & POLLIN) accept_client(listen_fd, clients);
  }
  close_all(clients);
}

}  // namespace

// Blocks the caller for the whole press, up to 10 seconds, and returns the reply after the
// release.
std::string control_execute(const std::string& line) {
  control_followup followup;
  std::string reply = run_command(line, &followup);
  if (followup.release_button_after_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(followup.release_button_after_ms));
    release_button();
  }
  return reply;
}

void control_socket_set_command_event_sink(control_command_event_sink sink) { command_event_sink.store(sink); }

// Returns 0, or -1 with the path and reason in error_text, which may be null. Any running service
// is stopped first, so one socket is served at a time.
int control_socket_start(const char* path, std::string* error_text) {
  control_socket_stop();
  auto fail = [&](const std::string& text) {
    if (error_text) *error_text = std::string(path ? path : "(null)") + ": " + text;
    return -1;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path == nullptr || path[0] == '\0') return fail("no path");
  // The >= leaves room for the terminating zero that strcpy copies.
  if (std::strlen(path) >= sizeof address.sun_path) return fail("path too long for a socket");
  std::strcpy(address.sun_path, path);
  struct stat existing {};
  // lstat looks at a symbolic link itself, so a link is refused even when it leads to a socket.
  if (lstat(path, &existing) == 0) {
    // A socket left by an earlier run (or by this process before a reset)
    // is replaced; anything else was not ours to delete.
    if (!S_ISSOCK(existing.st_mode)) return fail("exists and is not a socket");
    unlink(path);
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::string text = std::strerror(errno);
    close(fd);
    return fail(text);
  }
  // Owner only, before anyone can connect (nothing connects before listen).
  if (chmod(path, 0600) != 0 || listen(fd, 8) != 0) {
    // From the bind on the socket file exists, so each later failure also unlinks it.
    std::string text = std::strerror(errno);
    close(fd);
    unlink(path);
    return fail(text);
  }
  control_state& c = control();
  std::string text;
  if (c.service.start(fd, serve, &text) != 0) {
    unlink(path);
    return fail(text);
  }
  std::lock_guard<std::mutex> lock(c.mutex);
  // Kept so that control_socket_stop can remove the file; the caller's string need not outlive
  // this call.
  c.path = path;
  return 0;
}

// Does nothing unless the service runs, so it can be called twice or before any start.
void control_socket_stop() {
  control_state& c = control();
  if (!c.service.running()) return;
  c.service.stop();
  std::lock_guard<std::mutex> lock(c.mutex);
  unlink(c.path.c_str());
  c.path.clear();
}
