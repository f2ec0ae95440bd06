// The command line: defaults and the forms options take.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/system/platform_internal.h"
#include "platform/system/system.h"

namespace {

// Runs the parser on args as main would receive them, with a program name put in front, so callers
// list only the options. The terminal flag stands in for what stdin is, and error, when given,
// receives the parser's message.
platform_parse_result parse(std::vector<std::string> args, bool terminal = false, std::string* error = nullptr) {
  args.insert(args.begin(), "ravio800-fw");
  std::vector<char*> argv;
  // These pointers lead into the strings held by args, so the program name must go in before this
  // loop: a later insertion could move the strings.
  for (std::string& arg : args) argv.push_back(arg.data());
  // As in main, argv ends in a null pointer that the count, taken from args, leaves out.
  argv.push_back(nullptr);
  // Starts empty, so error is cleared when the parser writes no message.
  char text[256] = "";
  platform_parse_result result =
      platform_parse_options(static_cast<int>(args.size()), argv.data(), terminal, text, sizeof text);
  if (error != nullptr) *error = text;
  return result;
}

}  // namespace

TEST(Options, DefaultsFollowStdin) {
  ASSERT_EQ(parse({}, true), PLATFORM_OPTIONS_OK);
  const platform_options& options = platform_get_options();
  EXPECT_STREQ(options.uart_spec, "terminal");
  EXPECT_STREQ(options.store_path, "ravio800.dct");
  EXPECT_STREQ(options.flash_path, "ravio800.flash");
  EXPECT_EQ(options.air_path, nullptr);
  EXPECT_EQ(options.control_path, nullptr);
  EXPECT_EQ(options.spi_path, nullptr);
  EXPECT_EQ(options.port_offset, -1);
  ASSERT_EQ(parse({}, false), PLATFORM_OPTIONS_OK);
  EXPECT_STREQ(platform_get_options().uart_spec, "stdio");
}

TEST(Options, EveryOptionIsRecordedInEitherForm) {
  char air[] = "/tmp/options-air-XXXXXX";
  // mkstemp creates the file and fills in the X's in place, so air then holds the real path.
  const int air_fd = mkstemp(air);
  ASSERT_GE(air_fd, 0);
  close(air_fd);
  ASSERT_EQ(parse({"--uart=pty:~/p/COM3", "--store", "/x/m.dct", "--control=/x/c", "--spi", "/x/s", "--port-offset",
                   "8000", std::string("--air=") + air}),
            PLATFORM_OPTIONS_OK);
  // The checks below compare only path strings, so the file can go once parsing is done.
  unlink(air);
  const platform_options& options = platform_get_options();
  EXPECT_STREQ(options.uart_spec, "pty:~/p/COM3");
  EXPECT_STREQ(options.store_path, "/x/m.dct");
  EXPECT_STREQ(options.flash_path, "/x/ravio800.flash");  // beside the store
  EXPECT_STREQ(options.control_path, "/x/c");
  EXPECT_STREQ(options.spi_path, "/x/s");
  EXPECT_STREQ(options.air_path, air);
  EXPECT_EQ(options.port_offset, 8000);
  // A flash path given outright is used as it stands, and offset 0 is a real value, distinct from
  // the default -1.
  ASSERT_EQ(parse({"--flash", "f.bin", "--port-offset=0"}), PLATFORM_OPTIONS_OK);
  EXPECT_STREQ(platform_get_options().flash_path, "f.bin");
  EXPECT_EQ(platform_get_options().port_offset, 0);
}

TEST(Options, HelpAndRefusals) {
  EXPECT_EQ(parse({"--store", "x", "--help"}), PLATFORM_OPTIONS_HELP);
  std::string error;
  // The next option is not swallowed as the value of --store.
  EXPECT_EQ(parse({"--store", "--uart", "stdio"}, false, &error), PLATFORM_OPTIONS_BAD);
  EXPECT_EQ(error, "option --store needs a value");
  EXPECT_EQ(parse({"--store="}, false, &error), PLATFORM_OPTIONS_BAD);
  EXPECT_EQ(parse({"--uart", "tty:"}, false, &error), PLATFORM_OPTIONS_BAD);
  // Digits followed by a letter are refused, not cut to 12.
  EXPECT_EQ(parse({"--port-offset", "12a"}, false, &error), PLATFORM_OPTIONS_BAD);
  EXPECT_EQ(parse({"--storex", "a"}, false, &error), PLATFORM_OPTIONS_BAD);
  EXPECT_EQ(error, "unknown option '--storex' (see --help)");
  // The air must be a regular file: a device is refused without being read.
  EXPECT_EQ(parse({"--air", "/dev/null"}, false, &error), PLATFORM_OPTIONS_BAD);
  EXPECT_EQ(error, "cannot read the air file /dev/null: not a regular file (character device)");
}
