// Data-mode throughput through the SPI link: a master that keeps clocking
// (never waiting for the attention line, at most 63 transfers unanswered,
// idle bytes only while the module asks it to stop) moves random bytes to a
// TCP peer and from it, with the SHA-256 of every transfer checked. Beside
// it, the rate at which the same master clocks idle transfers, the most the
// socket itself carries, measured before, between and after the two
// directions. Goal: at least 1 MB/s each way (a master at 8 MHz).
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/spi/spi_master.h"
#include "tests/harness/module_harness.h"
#include "tests/harness/peer.h"
#include "tests/harness/socat_pair.h"
#include "tests/harness/test_data.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kTransferBytes = 4u << 20;
constexpr auto kDeadline = std::chrono::seconds(60);
constexpr auto kIdleSpell = std::chrono::milliseconds(500);
constexpr uint8_t kIdle = 0xF0;
constexpr uint8_t kEscape = 0xF1;
// Fewer than 64 transfers unanswered, written in pieces so that answers
// stream back while the next piece goes out.
constexpr size_t kWindow = 63;
constexpr size_t kPiece = 21;

// A master on the raw link socket that clocks without pause.
class ClockingMaster {
 public:
  explicit ClockingMaster(int fd) : fd_(fd) {}

  // Clocks until send went out whole and want data bytes came in; false at
  // the deadline or when the link closed.
  bool run(const std::string& send, size_t want, Clock::time_point end) {
    const std::string stuffed = SpiMaster::Stuff(send);
    size_t next = 0;
    char piece[kPiece];
    char answers[4096];
    while (next < stuffed.size() || received_.size() < want) {
      if (Clock::now() >= end) return false;
      const bool room = written_ - answered_ + kPiece <= kWindow;
      if (room) {
        for (char& byte : piece) {
          const bool data = !stopped_ && next < stuffed.size();
          byte = data ? stuffed[next++] : static_cast<char>(kIdle);
          if (!data && stopped_) ++held_back_;
        }
        if (!WriteAll(fd_, piece, sizeof piece)) return false;
        written_ += sizeof piece;
      }
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, room ? 0 : 1000) < 0) return false;
      if (!(readable.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t count = recv(fd_, answers, sizeof answers, MSG_DONTWAIT);
      if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) return false;
      for (ssize_t i = 0; i < count; ++i) decode(static_cast<uint8_t>(answers[i]));
      if (count > 0) answered_ += static_cast<uint64_t>(count);
    }
    return true;
  }

  uint64_t transfers() const { return answered_; }
  int stops() const { return stops_; }
  // Idle bytes clocked while the module asked for a stop, and answers that
  // carried anything but idle: where a direction's transfers went.
  uint64_t held_back() const { return held_back_; }
  uint64_t busy_answers() const { return busy_answers_; }
  std::string& received() { return received_; }

 private:
  void decode(uint8_t byte) {
    if (byte == kIdle) return;
    ++busy_answers_;
    if (byte == kEscape) {
      escape_ = true;
      return;
    }
    if (!escape_) {
      received_ += static_cast<char>(byte);
      return;
    }
    escape_ = false;
    if (byte == 0x00 || byte == 0x01) received_ += static_cast<char>(byte == 0x00 ? kIdle : kEscape);
    if (byte == 0x03) stopped_ = false;
    if (byte == 0x04) {
      stopped_ = true;
      ++stops_;
    }
  }

  int fd_;
  uint64_t written_ = 0;
  uint64_t answered_ = 0;
  bool escape_ = false;
  bool stopped_ = false;
  int stops_ = 0;
  uint64_t held_back_ = 0;
  uint64_t busy_answers_ = 0;
  std::string received_;
};

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

::testing::AssertionResult Command(SpiMaster& master, const std::string& line, const std::string& until) {
  auto sent = master.send(line + "\r");
  return sent ? master.read_until(until, 15s) : sent;
}

// The rate, and beside it the share of the idle transfer rate measured in
// the same run, which a busy machine lowers alike.
void Report(const char* direction, size_t bytes, double seconds, double idle_rate, bool whole,
            const std::string& note) {
  const double rate = seconds > 0 ? bytes / seconds : 0.0;
  std::printf("  %-14s %8.2f MB/s  %.2f of the idle rate  %s%s   (goal >= 1 MB/s)\n", direction, rate / 1e6,
              idle_rate > 0 ? rate / idle_rate : 0.0, whole ? "sha ok" : "LOST", note.c_str());
}

// CPU time in ns: of the whole module process, of its SPI endpoint thread,
// and of the master's own thread. Per transfer, they tell which side's
// cost bounds the rate; the rest of a round trip is waiting for wake-ups.
struct CpuTimes {
  double module_ns = 0, endpoint_ns = 0, master_ns = 0;
};

double TaskCpuNs(const std::string& task_dir) {
  std::ifstream schedstat(task_dir + "/schedstat");
  double on_cpu = 0;
  schedstat >> on_cpu;
  return on_cpu;
}

CpuTimes CpuTimesOf(pid_t module) {
  CpuTimes times;
  const std::string tasks = "/proc/" + std::to_string(module) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = tasks + "/" + entry->d_name;
      const double ns = TaskCpuNs(task);
      times.module_ns += ns;
      std::string name;
      std::getline(std::ifstream(task + "/comm"), name);
      if (name == "spi endpoint") times.endpoint_ns += ns;
    }
    closedir(dir);
  }
  timespec own{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
  times.master_ns = own.tv_sec * 1e9 + own.tv_nsec;
  return times;
}

// Where the transfers of one direction went: how fast the master clocked
// while it ran, the share that carried data, the share it held back for
// the module's stops. A low clocking rate points at the cost per transfer,
// a low data share at gaps the module left.
struct Counts {
  uint64_t transfers, held_back, busy_answers;
  CpuTimes cpu;
};

Counts CountsOf(const ClockingMaster& master, pid_t module) {
  return {master.transfers(), master.held_back(), master.busy_answers(), CpuTimesOf(module)};
}

// One spell of clocking, idle or moving a direction's bytes: the counts on
// either side of it and how long it ran.
struct Spell {
  Counts before, after;
  double seconds;
  double rate() const { return seconds > 0 ? (after.transfers - before.transfers) / seconds : 0.0; }
};

// The spell begun at start with before ends now: its time first, then the
// counts.
Spell EndSpell(const ClockingMaster& master, pid_t module, const Counts& before, Clock::time_point start) {
  const double seconds = Seconds(start);
  return {before, CountsOf(master, module), seconds};
}

// What carried data in a spell: nothing when idle; the data bytes the
// master clocked towards the peer; the busy answers from the peer.
enum class spell_kind { idle, host_to_peer, peer_to_host };

void ReportSpell(const Spell& spell, double idle_rate, spell_kind kind) {
  const double transfers = static_cast<double>(spell.after.transfers - spell.before.transfers);
  if (transfers <= 0 || spell.seconds <= 0) return;
  const double held_back = static_cast<double>(spell.after.held_back - spell.before.held_back);
  const double busy = static_cast<double>(spell.after.busy_answers - spell.before.busy_answers);
  const double data = kind == spell_kind::host_to_peer   ? transfers - held_back
                      : kind == spell_kind::peer_to_host ? busy
                                                         : 0.0;
  std::printf("  %-14s %8.0f transfers/s  %.2f of the idle rate, %.2f of them data, %.2f held back by stops\n", "",
              spell.rate(), idle_rate > 0 ? spell.rate() / idle_rate : 0.0, data / transfers, held_back / transfers);
  std::printf("  %-14s CPU ns per transfer: module %.0f (SPI endpoint %.0f), master %.0f\n", "",
              (spell.after.cpu.module_ns - spell.before.cpu.module_ns) / transfers,
              (spell.after.cpu.endpoint_ns - spell.before.cpu.endpoint_ns) / transfers,
              (spell.after.cpu.master_ns - spell.before.cpu.master_ns) / transfers);
}

}  // namespace

int main() {
  const TestNetwork network;
  ModuleHarness module({.extra_args = {"--spi", "{dir}/spi"}, .air = network.air()});
  SpiMaster setup;
  const std::string path = module.path_in_dir("spi");
  if (!module.start() || !setup.connect(path) || !setup.send("\r") || !setup.read_until("[OK]\r\n") ||
      !module.wait_for_start(2) || !setup.read_until(kBootBanner) ||
      !Command(setup, std::string("AT+WSET=0,") + kSsid, "[OK]\r\n") ||
      !Command(setup, std::string("AT+WSEC=0,WPA2,") + kPassphrase, "[OK]\r\n") ||
      !Command(setup, "AT+WJOIN", "[Link-Up Event]\r\n") || !setup.read_until("[OK]\r\n", 15s)) {
    std::fprintf(stderr, "the SPI module did not join: %s\n", module.stderr_text().c_str());
    return 1;
  }
  const std::string peer_host = network.host(2);
  const uint16_t port = FreePort(peer_host);
  const int listener = TcpListen(peer_host, port);
  if (listener < 0 || !setup.send("AT+SCON=O,TCN,192.168.12.2," + std::to_string(port) + ",,1\r") ||
      !setup.read_until("[CONNECT 0]\r\n", 10s)) {
    std::fprintf(stderr, "the data-mode socket did not open\n");
    return 1;
  }
  const int peer = TcpAcceptWithin(listener, 10000);
  if (peer < 0 || (setup.pending().find("[OK]\r\n") == std::string::npos && !setup.read_until("[OK]\r\n"))) {
    std::fprintf(stderr, "the module did not connect\n");
    return 1;
  }
  setup.disconnect();
  const int link = ConnectUnixSocket(path);
  if (link < 0) {
    std::fprintf(stderr, "the master could not connect again\n");
    return 1;
  }
  ClockingMaster master(link);
  const pid_t module_pid = module.process().pid();

  // Random bytes without "+": three of them and a pause would end data mode.
  std::string up = RandomBytes(kTransferBytes, 21);
  for (char& c : up) c = c == '+' ? '-' : c;
  const std::string down = RandomBytes(kTransferBytes, 22);

  // Idle clocking in data mode with nothing to move, what the socket
  // carries, before, between and after the two directions: the rate drifts
  // within a run (the first spell after connecting is the fastest), so each
  // direction is set against the idle spells on either side of it.
  auto clock_idle = [&] {
    const Counts before = CountsOf(master, module_pid);
    const auto start = Clock::now();
    master.run("", SIZE_MAX, start + kIdleSpell);
    return EndSpell(master, module_pid, before, start);
  };
  const Spell idle_before = clock_idle();

  std::string arrived;
  const Counts before_up = CountsOf(master, module_pid);
  auto start = Clock::now();
  std::thread reader([&] { arrived = read_bytes(peer, up.size(), kDeadline); });
  bool sent = master.run(up, 0, start + kDeadline);
  const Spell up_spell = EndSpell(master, module_pid, before_up, start);
  reader.join();
  const double up_seconds = Seconds(start);
  const bool up_whole = sent && arrived.size() == up.size() && Sha256(arrived) == Sha256(up);
  const int up_stops = master.stops();
  const Spell idle_between = clock_idle();

  master.received().clear();
  const Counts before_down = CountsOf(master, module_pid);
  start = Clock::now();
  std::thread writer([&] { WriteAll(peer, down.data(), down.size()); });
  const bool got = master.run("", down.size(), start + kDeadline);
  const Spell down_spell = EndSpell(master, module_pid, before_down, start);
  writer.join();
  const double down_seconds = Seconds(start);
  const bool down_whole = got && master.received().size() == down.size() && Sha256(master.received()) == Sha256(down);
  const Spell idle_after = clock_idle();

  const double idle_up = (idle_before.rate() + idle_between.rate()) / 2;
  const double idle_down = (idle_between.rate() + idle_after.rate()) / 2;
  std::printf("SPI data mode, a master that keeps clocking, %zu MB each way\n", kTransferBytes >> 20);
  std::printf("  %-14s %8.0f transfers/s  (before, between and after: %.0f, %.0f, %.0f)\n", "idle clocking",
              (idle_before.rate() + idle_between.rate() + idle_after.rate()) / 3, idle_before.rate(),
              idle_between.rate(), idle_after.rate());
  ReportSpell(idle_before, idle_before.rate(), spell_kind::idle);
  Report("host to peer", up.size(), up_seconds, idle_up, up_whole, ", " + std::to_string(up_stops) + " flow stops");
  ReportSpell(up_spell, idle_up, spell_kind::host_to_peer);
  Report("peer to host", down.size(), down_seconds, idle_down, down_whole, "");
  ReportSpell(down_spell, idle_down, spell_kind::peer_to_host);

  close(link);
  close(peer);
  close(listener);
  return up_whole && down_whole ? 0 : 1;
}
