// The ravio800-fw command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/regular_file.h"
#include "platform/system/platform_internal.h"
#include "platform/system/system.h"

namespace {

constexpr const char* DEFAULT_STORE = "ravio800.dct";
constexpr const char* DEFAULT_FLASH_NAME = "ravio800.flash";

struct option_values {
  std::string uart, store, flash, air, control, spi, port_offset;
  bool air_given = false, control_given = false, spi_given = false, port_offset_given = false;
};

// Owns the text that options_in_use points into after a successful parse, so these strings must
// stay unchanged for as long as the options are read.
option_values values;
// What platform_get_options() returns until a parse succeeds.
platform_options options_in_use = {"stdio", DEFAULT_STORE, DEFAULT_FLASH_NAME, nullptr, nullptr, nullptr, -1};

// Ties an option name to the members it fills, so the parse loop needs no code per option.
struct option_row {
  const char* name;
  std::string option_values::*value;
  bool option_values::*given;  // null: always has a value
};

const option_row option_table[] = {
    {"--uart", &option_values::uart, nullptr},
    {"--store", &option_values::store, nullptr},
    {"--flash", &option_values::flash, nullptr},
    {"--air", &option_values::air, &option_values::air_given},
    {"--control", &option_values::control, &option_values::control_given},
    {"--spi", &option_values::spi, &option_values::spi_given},
    {"--port-offset", &option_values::port_offset, &option_values::port_offset_given},
};

const char usage_text[] =
    "Usage: ravio800-fw [options]\n"
    "Runs one virtual Ravio800 module.\n"
    "  --uart SPEC         host link: terminal, stdio, pty:PATH (publishes the\n"
    "                      pseudo-terminal at PATH) or tty:DEVICE; default terminal\n"
    "                      when stdin is a terminal, else stdio\n"
    "  --store FILE        configuration store (default ravio800.dct)\n"
    "  --flash FILE        uploaded application image (default ravio800.flash\n"
    "                      beside the store)\n"
    "  --air FILE          what the radio sees (default: the built-in air)\n"
    "  --control PATH      control socket for tests\n"
    "  --spi PATH          SPI host link socket\n"
    "  --port-offset N     added to ports below 1024\n"
    "  --help              this text\n"
    "On the terminal, Ctrl-] ends the session.\n";

// The size test refuses a bare "pty:" or "tty:", which names no path or device.
bool valid_uart_spec(const std::string& spec) {
  if (spec == "terminal" || spec == "stdio") return true;
  return (spec.rfind("pty:", 0) == 0 || spec.rfind("tty:", 0) == 0) && spec.size() > 4;
}

bool parse_port_offset(const std::string& text, int* out) {
  // Digits only, so signs and spaces are refused; at most five of them, so std::stoi can neither
  // throw nor overflow. "99999" passes here and fails the range check below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  int value = std::stoi(text);
  if (value > 65535) return false;
  *out = value;
  return true;
}

// Puts the default flash name in the store's directory: "/data/a.dct" gives
// "/data/ravio800.flash", while "a.dct", having no slash, gives the bare name in the working
// directory.
std::string flash_beside(const std::string& store) {
  size_t slash = store.rfind('/');
  if (slash == std::string::npos) return DEFAULT_FLASH_NAME;
  return store.substr(0, slash + 1) + DEFAULT_FLASH_NAME;
}

}  // namespace

platform_parse_result platform_parse_options(int argc, char** argv, bool stdin_is_terminal, char* error_text,
                                             size_t error_size) {
  values = option_values{};
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // Help ends the parse at once: later arguments are not looked at, but an earlier bad one has
    // already been reported.
    if (argument == "--help" || argument == "-h") return PLATFORM_OPTIONS_HELP;
    // Without '=', find() returns npos and substr() keeps the whole argument as the name.
    std::string name = argument.substr(0, argument.find('='));
    const option_row* row = nullptr;
    for (const option_row& candidate : option_table)
      if (name == candidate.name) row = &candidate;
    if (row == nullptr) {
      if (argument.rfind("-", 0) == 0) snprintf(error_text, error_size, "unknown option '%s' (see --help)", argv[i]);
      else snprintf(error_text, error_size, "unexpected argument '%s' (see --help)", argv[i]);
      return PLATFORM_OPTIONS_BAD;
    }
    std::string value;
    // A name shorter than the argument means an '=' was there, and the value is everything after
    // the first one, further '=' included. Otherwise the next argument is consumed, unless it
    // starts with "--"; a single dash is accepted as a value. "--store=" stays empty and is
    // refused without taking the next argument.
    if (name.size() < argument.size()) value = argument.substr(name.size() + 1);
    else if (i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0) value = argv[++i];
    if (value.empty()) {
      snprintf(error_text, error_size, "option %s needs a value", row->name);
      return PLATFORM_OPTIONS_BAD;
    }
    // A repeated option overwrites the earlier value, so the last one wins.
    values.*(row->value) = value;
    if (row->given != nullptr) values.*(row->given) = true;
  }

  if (values.uart.empty()) values.uart = stdin_is_terminal ? "terminal" : "stdio";
  if (!valid_uart_spec(values.uart)) {
    snprintf(error_text, error_size, "--uart wants terminal, stdio, pty:PATH or tty:DEVICE, not '%s'",
             values.uart.c_str());
    return PLATFORM_OPTIONS_BAD;
  }
  // Stays -1 when the option is absent, which asks for an offset chosen at start.
  int port_offset = -1;
  if (values.port_offset_given && !parse_port_offset(values.port_offset, &port_offset)) {
    snprintf(error_text, error_size, "--port-offset wants a number from 0 to 65535, not '%s'",
             values.port_offset.c_str());
    return PLATFORM_OPTIONS_BAD;
  }
  if (values.air_given) {
    // A FIFO or device is refused before anything opens it for reading,
    // which would wait for a writer.
    std::string why;
    // Opened only to prove that the file can be read; the descriptor is closed again and the path
    // is what the options carry.
    int fd = open_regular_file(values.air.c_str(), &why);
    if (fd < 0) {
      snprintf(error_text, error_size, "cannot read the air file %s: %s", values.air.c_str(), why.c_str());
      return PLATFORM_OPTIONS_BAD;
    }
    close(fd);
  }
  if (values.store.empty()) values.store = DEFAULT_STORE;
  // Must follow the store default, since the flash path is derived from the final store path.
  if (values.flash.empty()) values.flash = flash_beside(values.store);

  // Reached only after all checks have passed. Options that were not given become null rather than
  // an empty string, which is how the users of these fields tell the two apart.
  options_in_use = {values.uart.c_str(),
                    values.store.c_str(),
                    values.flash.c_str(),
                    values.air_given ? values.air.c_str() : nullptr,
                    values.control_given ? values.control.c_str() : nullptr,
                    values.spi_given ? values.spi.c_str() : nullptr,
                    port_offset};
  return PLATFORM_OPTIONS_OK;
}

const char* platform_usage_text() { return usage_text; }

const platform_options& platform_get_options() { return options_in_use; }
