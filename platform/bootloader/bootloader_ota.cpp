// The boot loader's upload mode, standing in for the module's: the host link
// is handed over, the loader prompts with "C", takes a menu key, answers and
// receives by YMODEM-1K. A configuration image replaces the store only when
// its header and CRC hold; an application image is checked by its header and
// kept in the flash file, never run. Then the module restarts.
//
// Menu keys: "1" application image, "2" configuration image, "0" a
// configuration image and then an application image. Answers:
// "Application\r\n", "Configuration\r\n", "Configuration, application\r\n".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bootloader/bootloader_api.h"
#include "platform/bootloader/bootloader_app_header.h"
#include "platform/bootloader/bootloader_ymodem_receiver.h"
#include "platform/store/dct_store.h"
#include "platform/store/file_replace.h"
#include "platform/system/platform_internal.h"
#include "platform/system/system.h"
#include "platform/uart/host_uart.h"

namespace {

constexpr size_t kInputRoom = 4096;
// A burst of prompt characters every quarter second: a host's reads of five
// or ten bytes see a run at once.
constexpr char kPrompt[] = "CCCCCCCCCCCC";
constexpr uint32_t kPromptIntervalMs = 250;
// With no host at all the module goes back to its firmware.
constexpr int64_t kMenuWaitMs = 10 * 60 * 1000;
constexpr uint32_t kHeaderWaitMs = 30000;
constexpr uint32_t kApplicationLimit = 16u * 1024 * 1024;

std::mutex input_lock;
std::condition_variable input_ready;
std::deque<uint8_t> input;

size_t input_room() {
  std::lock_guard lock(input_lock);
  return kInputRoom - input.size();
}

void input_deliver(const uint8_t* data, size_t length) {
  {
    std::lock_guard lock(input_lock);
    input.insert(input.end(), data, data + length);
  }
  input_ready.notify_all();
}

size_t line_read(void*, uint8_t* buffer, size_t size, uint32_t timeout_ms) {
  std::unique_lock lock(input_lock);
  if (!input_ready.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return !input.empty(); })) return 0;
  size_t count = input.size() < size ? input.size() : size;
  for (size_t i = 0; i < count; ++i) {
    buffer[i] = input.front();
    input.pop_front();
  }
  return count;
}

int line_write(void*, const uint8_t* data, size_t length) { return host_uart_write(data, length); }

void line_write_text(const char* text) { host_uart_write(reinterpret_cast<const uint8_t*>(text), strlen(text)); }

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Prompts until the host answers with a menu key; 0 when none came.
uint8_t wait_for_menu_key() {
  int64_t give_up = now_ms() + kMenuWaitMs;
  while (now_ms() < give_up) {
    line_write_text(kPrompt);
    uint8_t bytes[64];
    int64_t next_prompt = now_ms() + kPromptIntervalMs;
    while (now_ms() < next_prompt) {
      size_t count = line_read(nullptr, bytes, sizeof bytes, static_cast<uint32_t>(next_prompt - now_ms()));
      for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == '0' || bytes[i] == '1' || bytes[i] == '2') return bytes[i];
      }
    }
  }
  return 0;
}

bool configuration_header(void*, const char*, uint32_t length) { return length == DCT_IMAGE_SIZE; }

bool keep_configuration(void*, const uint8_t* data, size_t length) {
  char why[160] = "";
  if (dct_store_replace_image(data, length, why, sizeof why) != 0) {
    platform_log("boot loader: configuration image refused: %s", why);
    return false;
  }
  platform_log("boot loader: configuration image stored");
  return true;
}

bool application_header(void*, const char*, uint32_t length) {
  return length >= APP_HEADER_SIZE && length <= kApplicationLimit;
}

bool keep_application(void*, const uint8_t* data, size_t length) {
  char why[160] = "";
  if (app_image_check(data, length, why, sizeof why) != 0) {
    platform_log("boot loader: application image refused: %s", why);
    return false;
  }
  const char* path = platform_get_options().flash_path;
  if (path == nullptr || !replace_file_atomically(path, data, length)) {
    platform_log("boot loader: cannot write the application image to %s: %s", path ? path : "(none)", strerror(errno));
    return false;
  }
  platform_log("boot loader: application image kept in %s", path);
  return true;
}

void receive_one(bool configuration) {
  ymodem_channel channel{nullptr, line_read, line_write};
  ymodem_receive_rules rules{};
  rules.header_wait_ms = kHeaderWaitMs;
  if (configuration) {
    rules.accept_header = configuration_header;
    rules.accept_file = keep_configuration;
    rules.max_length = DCT_IMAGE_SIZE;
  } else {
    rules.accept_header = application_header;
    rules.accept_file = keep_application;
    rules.max_length = kApplicationLimit;
  }
  std::vector<uint8_t> file;
  int result = ymodem_receive_file(channel, rules, &file);
  if (result != YMODEM_RECEIVE_DONE) {
    platform_log("boot loader: %s upload ended without an image (%d)", configuration ? "configuration" : "application",
                 result);
  }
}

}  // namespace

void bootloader_enter_ota() {
  platform_log("boot loader: upload mode");
  host_uart_configure(host_uart_settings{});
  host_uart_start_receiving(host_uart_rx_sink{input_room, input_deliver});
  host_uart_set_rts(false);

  switch (wait_for_menu_key()) {
    case '1':
      line_write_text("Application\r\n");
      receive_one(false);
      break;
    case '2':
      line_write_text("Configuration\r\n");
      receive_one(true);
      break;
    case '0':
      line_write_text("Configuration, application\r\n");
      receive_one(true);
      // The application follows after a fresh prompt, with no key.
      line_write_text(kPrompt);
      receive_one(false);
      break;
    default: platform_log("boot loader: no menu key"); break;
  }
  platform_reset(RESET_CAUSE_SOFTWARE);
}

void bootloader_start_ota() { bootloader_enter_ota(); }
