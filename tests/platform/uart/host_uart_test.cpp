// The endpoint in process: the pty's published link and kept slave, room and
// RTS honoured by the reader, blocking writes, serial line settings. The
// endpoint is one per process, so each case runs in a child of its own.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest-spi.h>

#include "platform/uart/host_uart.h"
#include "platform/uart/host_uart_endpoint.h"
#include "tests/harness/module_harness.h"
#include "tests/harness/socat_pair.h"

namespace {

// Records what the reader delivers; offers as much room as told.
std::mutex received_lock;
// Signalled after each delivery, so a waiting case wakes as soon as bytes arrive instead of
// polling.
std::condition_variable received_more;
std::string received;
// Atomic because a case changes it while the reader may be asking for room. The default of 1 MiB
// leaves the reader practically unlimited.
std::atomic<size_t> offered_room{1 << 20};
// Zero means no delivery was longer than the room on offer; otherwise it holds the length of the
// latest one that was.
std::atomic<size_t> largest_overrun{0};

size_t sink_room() { return offered_room; }
// Compares the length with the room on offer at this moment, then appends under the lock so that
// bytes from successive deliveries stay in order.
void sink_deliver(const uint8_t* data, size_t length) {
  if (length > offered_room) largest_overrun = length;
  std::lock_guard lock(received_lock);
  received.append(reinterpret_cast<const char*>(data), length);
  received_more.notify_all();
}

// The size is the total since the process started, not the number of new bytes, and bytes that
// came before the call count too. A case that got 12 bytes and expects 2 more therefore waits for
// 14. Returns false when the deadline passes first.
bool wait_received(size_t size, std::chrono::milliseconds deadline = 10s) {
  std::unique_lock lock(received_lock);
  return received_more.wait_for(lock, deadline, [&] { return received.size() >= size; });
}

// Hands out a copy made under the lock, so the caller can compare it while deliveries go on.
std::string received_now() {
  std::lock_guard lock(received_lock);
  return received;
}

// Runs a case in a fresh child process; its failures go to stderr, where the
// death test shows them, and decide its exit status.
void isolated(void (*scenario)()) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    // A failed ASSERT returns only from the scenario, so control still comes back here. The inner
    // scope then ends the interception before the results are read.
    scenario();
  }
  bool failed = false;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    if (!result.failed()) continue;
    failed = true;
    fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
            result.message());
  }
  // Leaves without running static destructors or exit handlers, because a delivery on another
  // thread may still be using the buffer and lock above.
  _exit(failed ? 1 : 0);
}

// The "threadsafe" style runs the test binary anew for the child, so the case does not inherit a
// copy of a process that already had threads. The empty pattern accepts whatever stands on stderr;
// only exit status 0 passes. It expands to two statements and needs braces under an if.
#define EXPECT_ISOLATED_PASS(scenario)            \
  GTEST_FLAG_SET(death_test_style, "threadsafe"); \
  EXPECT_EXIT(isolated(scenario), ::testing::ExitedWithCode(0), "")

// 31 and 251 share no factor, so all values 0 to 250 appear before the sequence repeats: 0, 31, 62
// up to 248, then 28. A period of 251 does not line up with power-of-two buffers, so a lost or
// repeated block shows. The control characters among the values need a raw terminal.
std::string pattern(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(i * 31 % 251);
  return bytes;
}

// The ASSERT leaves only this helper. The calling scenario runs on, but the failure is recorded
// and still fails the child.
void open_endpoint(const std::string& spec) {
  char error[256] = "";
  ASSERT_EQ(host_uart_open(spec.c_str(), error, sizeof error), 0) << error;
}

}  // namespace

void publish_and_feed_within_room() {
  std::string home = make_temp_dir("ravio-home");
  // Must come before the endpoint is opened, since the "~" in the spec is resolved through HOME.
  setenv("HOME", home.c_str(), 1);
  open_endpoint("pty:~/ports/COM5");
  std::string link = home + "/ports/COM5";
  char target[PATH_MAX] = "";
  // One byte is held back because readlink writes no terminator; the zeroed array supplies it.
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;

  // A plain open, not open_raw_terminal, so the mode read below is the one the endpoint left on
  // the slave.
  int client = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(client, 0);
  struct termios slave;
  ASSERT_EQ(tcgetattr(client, &slave), 0);
  EXPECT_FALSE(slave.c_lflag & (ICANON | ECHO));  // raw before anything is written

  // With room for 5, the 12 bytes need at least three deliveries, such as 5, 5 and 2. The limit is
  // set before the reader starts, so it covers the first delivery as well.
  offered_room = 5;
  host_uart_start_receiving({sink_room, sink_deliver});
  ASSERT_EQ(write(client, "abcdefghijkl", 12), 12);
  ASSERT_TRUE(wait_received(12));
  EXPECT_EQ(largest_overrun, 0u);

  // The client goes away; the module keeps writing and the link stays.
  close(client);
  // No client has the link open now. The three bytes must wait in the pty until the next client
  // reads them.
  ASSERT_EQ(host_uart_write(reinterpret_cast<const uint8_t*>("out"), 3), 0);
  client = open_raw_terminal(link);
  ASSERT_GE(client, 0);
  EXPECT_EQ(read_bytes(client, 3, 5s), "out");
  offered_room = 1 << 20;
  ASSERT_EQ(write(client, "mn", 2), 2);
  ASSERT_TRUE(wait_received(14));
  EXPECT_EQ(received_now(), "abcdefghijklmn");
  close(client);
  remove_tree(home);
}

TEST(PtyEndpoint, PublishedUnderHomeKeptAcrossClientsAndFedWithinRoom) {
  EXPECT_ISOLATED_PASS(publish_and_feed_within_room);
}

// Folders the link needs are made for the owner alone, even under umask 0;
// a folder that was there already is left as it was.
void publish_in_new_folders_for_the_owner_only() {
  std::string dir = make_temp_dir("ravio-folders");
  // A mode other than 0700, so a change to a folder that already existed would show.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  // With no bits masked, the 0700 expected below has to come from the mode the code asks for.
  umask(0);
  int master = -1, slave = -1;
  char error[256] = "";
  // Uses the pty functions directly, without host_uart_open, so the case itself owns both
  // descriptors and the link and has to release them.
  ASSERT_EQ(pty_create(&master, &slave, error, sizeof error), 0) << error;
  ASSERT_EQ(pty_publish_link((dir + "/ports/inner/COM3").c_str(), master, error, sizeof error), 0) << error;
  for (const char* folder : {"/ports", "/ports/inner"}) {
    struct stat status {};
    ASSERT_EQ(stat((dir + folder).c_str(), &status), 0) << folder;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
  }
  struct stat status {};
  ASSERT_EQ(stat(dir.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  pty_remove_link();
  close(slave);
  close(master);
  remove_tree(dir);
}

TEST(PtyEndpoint, FoldersMadeForTheLinkAreTheOwnersAlone) {
  EXPECT_ISOLATED_PASS(publish_in_new_folders_for_the_owner_only);
}

void hold_off_host_while_rts_raised() {
  std::string dir = make_temp_dir("ravio-rts");
  open_endpoint("pty:" + dir + "/COM3");
  host_uart_start_receiving({sink_room, sink_deliver});
  // Raised before a client opens the link, so not one byte may reach the sink until it is lowered.
  host_uart_set_rts(true);
  EXPECT_TRUE(host_uart_rts_raised());
  int client = open_raw_terminal(dir + "/COM3");
  ASSERT_GE(client, 0);
  // Write until the host is held off; a reader that kept taking bytes
  // would let all 4 MiB through.
  std::string bytes = pattern(4 << 20);
  size_t written = 0;
  while (written < bytes.size()) {
    // A write may take only part of the data, so the loop goes on from the count accepted so far.
    // EAGAIN then marks the point where the pty is full.
    ssize_t count = write(client, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      ASSERT_EQ(errno, EAGAIN);
      break;
    }
    written += static_cast<size_t>(count);
  }
  ASSERT_LT(written, bytes.size());
  EXPECT_EQ(received_now().size(), 0u);

  host_uart_set_rts(false);
  // Everything accepted while the host was held off must now arrive. Bytes after that count were
  // not taken by the pty.
  ASSERT_TRUE(wait_received(written));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
  EXPECT_TRUE(received_now() == bytes.substr(0, written));
  close(client);
  remove_tree(dir);
}

TEST(PtyEndpoint, RaisedRtsHoldsTheHostOffWithoutLosingBytes) { EXPECT_ISOLATED_PASS(hold_off_host_while_rts_raised); }

void write_to_slow_host() {
  std::string dir = make_temp_dir("ravio-write");
  open_endpoint("pty:" + dir + "/COM3");
  int client = open_raw_terminal(dir + "/COM3");
  ASSERT_GE(client, 0);
  // Far more than a pty buffers, so the write cannot finish before the client reads.
  std::string bytes = pattern(512 * 1024);
  std::atomic<int> result{1};
  // The write needs a thread of its own: it blocks until this thread drains the other end, so on
  // one thread both would wait for good. The start value 1 cannot be mistaken for success.
  std::thread writer([&] { result = host_uart_write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); });
  std::string got = read_bytes(client, bytes.size(), 30s);
  writer.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
  close(client);
  remove_tree(dir);
}

TEST(PtyEndpoint, LargeWriteBlocksUntilASlowHostTookEverything) { EXPECT_ISOLATED_PASS(write_to_slow_host); }

void apply_line_settings() {
  std::string dir = make_temp_dir("ravio-tty");
  SocatPair cable(dir + "/module-end", dir + "/host-end");
  std::string error;
  ASSERT_TRUE(cable.start(&error)) << error;
  open_endpoint("tty:" + cable.end_a());
  // Terminal settings belong to the device, not to a descriptor, so this second descriptor sees
  // what the endpoint set.
  int device = open(cable.end_a().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(device, 0);
  struct termios line;
  ASSERT_EQ(tcgetattr(device, &line), 0);
  EXPECT_EQ(cfgetospeed(&line), speed_t{B115200});
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});

  host_uart_settings settings;
  settings.baud = 9600;
  settings.parity = 1;
  settings.stop_bits = 1;
  settings.flow_control = 3;
  ASSERT_EQ(host_uart_configure(settings), 0);
  ASSERT_EQ(tcgetattr(device, &line), 0);
  EXPECT_EQ(cfgetospeed(&line), speed_t{B9600});
  // A pty keeps no parity bit (PARENB); ModuleLineSettingsMapToTermios
  // covers parity.
  EXPECT_EQ(line.c_cflag & (CSIZE | CSTOPB | CRTSCTS), tcflag_t{CS8 | CSTOPB | CRTSCTS});
  EXPECT_EQ(host_uart_current_settings().baud, 9600u);

  // Each copy spoils one field of settings that were just accepted, which ties the result to that
  // field: -1 for the baud rate, -2 for parity or flow control. A refused call leaves 9600 in
  // force.
  host_uart_settings odd = settings;
  odd.baud = 12345;
  EXPECT_EQ(host_uart_configure(odd), -1);
  odd = settings;
  odd.parity = 3;
  EXPECT_EQ(host_uart_configure(odd), -2);
  odd = settings;
  odd.flow_control = 4;
  EXPECT_EQ(host_uart_configure(odd), -2);
  EXPECT_EQ(host_uart_current_settings().baud, 9600u);

  int host = open_raw_terminal(cable.end_b());
  ASSERT_GE(host, 0);
  ASSERT_EQ(host_uart_write(reinterpret_cast<const uint8_t*>("ping"), 4), 0);
  EXPECT_EQ(read_bytes(host, 4, 5s), "ping");
  close(host);
  close(device);
  cable.stop();
  remove_tree(dir);
}

TEST(SerialEndpoint, LineSettingsReachTheDevice) { EXPECT_ISOLATED_PASS(apply_line_settings); }

TEST(SerialEndpoint, ModuleLineSettingsMapToTermios) {
  struct Case {
    uint8_t width, parity, stop, flow;
    tcflag_t flags;
  } cases[] = {
      {3, 0, 0, 0, CS8},
      {3, 2, 0, 0, CS8 | PARENB},  // nine-bit word: eight data bits and parity
      {4, 1, 0, 0, CS8 | PARENB | PARODD},
      {3, 0, 1, 0, CS8 | CSTOPB},
      {3, 0, 0, 1, CS8 | CRTSCTS},
      {3, 0, 0, 2, CS8 | CRTSCTS},
  };
  // Termios has a single flag for RTS and CTS, so flow values 1 and 2 both expect CRTSCTS. The
  // baud rate is left at its default, which must come out as 115200.
  for (const Case& c : cases) {
    host_uart_settings settings;
    settings.data_width = c.width;
    settings.parity = c.parity;
    settings.stop_bits = c.stop;
    settings.flow_control = c.flow;
    // Zeroed, so every flag found set was put there by the call.
    struct termios line {};
    ASSERT_EQ(serial_line_termios(settings, &line), 0);
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), c.flags)
        << int(c.width) << int(c.parity) << int(c.stop) << int(c.flow);
    EXPECT_EQ(cfgetispeed(&line), speed_t{B115200});
    EXPECT_FALSE(line.c_lflag & (ICANON | ECHO));
  }
  // The other fields keep their defaults, so the refusal is due to the baud rate alone.
  host_uart_settings odd;
  odd.baud = 110000;
  struct termios line {};
  EXPECT_EQ(serial_line_termios(odd, &line), -1);
}

TEST(Endpoint, UnknownSpecIsRefused) {
  char error[256] = "";
  EXPECT_EQ(host_uart_open("serial0", error, sizeof error), -1);
  EXPECT_STREQ(error, "unknown host link 'serial0' (terminal, stdio, pty:PATH or tty:DEVICE)");
}
