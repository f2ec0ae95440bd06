// The SPI slave endpoint: two local stream sockets, one worker thread that
// accepts clients and answers transfers, and the attention notices.
#include "platform/uart/spi_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/system/platform_internal.h"
#include "platform/uart/link_reader_cpu_internal.h"
#include "platform/uart/spi_endpoint_internal.h"

namespace {

// Transfers answered per read: a master keeps its own window of bytes in
// flight smaller than the module's receive margin (docs/spi-link.md).
constexpr size_t TRANSFER_BLOCK = 256;
constexpr size_t ATTENTION_CLIENTS_MAX = 8;
// Blocks answered in a row before new clients and listeners get a look.
constexpr int BLOCKS_PER_WAKE = 64;
// How long the worker stays awake for a master's next bytes after a block.
// A master that keeps clocking sends them as soon as it has read the
// answers; a worker that slept meanwhile would add a wake-up, the largest
// cost of a round trip here, to every block, where the peripheral it
// stands for is always ready. Kept short: a thread the worker woke may
// have been placed on its processor and waits while it stays.
constexpr auto STAY_AWAKE = std::chrono::microseconds(50);
constexpr int LISTEN_BACKLOG = 4;
// A master that stops reading its answers holds the endpoint; the wait is
// cut into slices so that a reset still gets through.
constexpr int WRITE_SLICE_MS = 100;
constexpr auto HANDOFF_WAIT = std::chrono::seconds(2);
constexpr uint8_t LEVEL_HIGH = '1';
constexpr uint8_t LEVEL_LOW = '0';

struct socket_file {
  int listen_fd = -1;
  char path[sizeof(sockaddr_un{}.sun_path)] = "";
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;  // device and inode name our socket file
};

socket_file transfer_socket;
socket_file attention_socket;
// Read by the reset path; opened, used and closed by the worker alone.
std::atomic<int> master_fd{-1};
int wake_fd = -1;

std::mutex attention_lock;
int attention_clients[ATTENTION_CLIENTS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};
bool attention_high = false;

std::timed_mutex transfer_lock;
std::atomic<spi_transfer_handler> transfer_handler{nullptr};
std::atomic<spi_answered_handler> answered_handler{nullptr};
std::atomic<spi_quiet_handler> quiet_handler{nullptr};
std::atomic<spi_master_handler> master_handler{nullptr};
std::atomic<bool> handing_off{false};
std::thread worker;

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void close_master() {
  int fd = master_fd.exchange(-1);
  if (fd >= 0) close(fd);
}

void wake_worker() {
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd, &one, sizeof one);
  (void)ignored;
}

void remember_file(socket_file& file) {
  struct stat status {};
  if (lstat(file.path, &status) == 0 && S_ISSOCK(status.st_mode)) {
    file.device = status.st_dev;
    file.inode = status.st_ino;
    file.known = true;
  }
}

sockaddr_un address_of(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  return address;
}

// An existing path is ours to replace only when it is a socket that nobody
// listens on any more (a module that ended without cleaning up).
bool clear_stale(const char* path, char* error_text, size_t error_size) {
  struct stat status {};
  if (lstat(path, &status) != 0) return true;
  if (!S_ISSOCK(status.st_mode)) {
    snprintf(error_text, error_size, "--spi: %s exists and is not a socket", path);
    return false;
  }
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = address_of(path);
  int result = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int connect_error = errno;
  close(probe);
  if (result == 0) {
    snprintf(error_text, error_size, "--spi: %s is in use by another program", path);
    return false;
  }
  if (connect_error != ECONNREFUSED || unlink(path) != 0) {
    snprintf(error_text, error_size, "--spi: cannot replace %s: %s", path, strerror(connect_error));
    return false;
  }
  return true;
}

bool bind_socket(socket_file& file, char* error_text, size_t error_size) {
  if (!clear_stale(file.path, error_text, error_size)) return false;
  file.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address = address_of(file.path);
  // Owner-only from the moment the name exists; the start is single-threaded.
  mode_t previous_mask = umask(0077);
  int bound = file.listen_fd < 0 ? -1 : bind(file.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(previous_mask);
  if (bound != 0 || chmod(file.path, 0600) != 0 || listen(file.listen_fd, LISTEN_BACKLOG) != 0) {
    snprintf(error_text, error_size, "--spi: cannot listen at %s: %s", file.path, strerror(errno));
    close_fd(file.listen_fd);
    return false;
  }
  remember_file(file);
  return true;
}

// "pid:transfer:attention:master:client,client,..."
bool adopt_inherited() {
  const char* handoff = getenv(PLATFORM_SPI_ENV);
  if (handoff == nullptr) return false;
  long pid = 0;
  int transfer_fd = -1, attention_fd = -1, master = -1, used = 0;
  if (sscanf(handoff, "%ld:%d:%d:%d:%n", &pid, &transfer_fd, &attention_fd, &master, &used) != 4 || pid != getpid())
    return false;
  auto usable = [](int fd) { return fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; };
  if (!usable(transfer_fd) || !usable(attention_fd)) return false;
  transfer_socket.listen_fd = transfer_fd;
  attention_socket.listen_fd = attention_fd;
  master_fd.store(usable(master) ? master : -1);
  size_t count = 0;
  for (const char* cursor = handoff + used; *cursor != '\0' && count < ATTENTION_CLIENTS_MAX;) {
    char* end = nullptr;
    long fd = strtol(cursor, &end, 10);
    if (end == cursor) break;
    if (usable(static_cast<int>(fd))) attention_clients[count++] = static_cast<int>(fd);
    cursor = *end == ',' ? end + 1 : end;
  }
  remember_file(transfer_socket);
  remember_file(attention_socket);
  return true;
}

// Under attention_lock. A client that cannot take a notice at once has
// stopped reading: it is dropped, since a lost notice would mislead it.
void tell_client(int& client, uint8_t level) {
  if (client < 0) return;
  if (send(client, &level, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1) close_fd(client);
}

// A peer that has closed is gone even while its end still waits in the
// poll set: a client that reconnects at once must find its place free.
bool hung_up(int fd) {
  pollfd state = {fd, POLLIN, 0};
  return poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR)) != 0;
}

void accept_attention_client() {
  int client = accept4(attention_socket.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  std::lock_guard hold(attention_lock);
  for (int& slot : attention_clients)
    if (slot >= 0 && hung_up(slot)) close_fd(slot);
  for (int& slot : attention_clients) {
    if (slot >= 0) continue;
    slot = client;
    tell_client(slot, attention_high ? LEVEL_HIGH : LEVEL_LOW);
    return;
  }
  close(client);
}

// Clients only listen; anything they send is dropped, an end closes them.
void serve_attention_client(int fd) {
  uint8_t ignored[64];
  ssize_t count = recv(fd, ignored, sizeof ignored, MSG_DONTWAIT);
  if (count > 0 || (count < 0 && (errno == EAGAIN || errno == EINTR))) return;
  std::lock_guard hold(attention_lock);
  for (int& slot : attention_clients)
    if (slot == fd) close_fd(slot);
}

enum class served { block, nothing_yet, master_gone };
served serve_master();
void tell_quiet();

void accept_master() {
  int client = accept4(transfer_socket.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  // A master that closed is done with: what it clocked before it went is
  // still taken, as it would have been had its end been seen first.
  while (master_fd.load() >= 0 && hung_up(master_fd.load())) {
    if (transfer_handler.load() == nullptr) close_master();
    else serve_master();
  }
  tell_quiet();
  // One master drives the bus.
  if (master_fd.load() >= 0) {
    close(client);
    return;
  }
  std::lock_guard hold(transfer_lock);
  master_fd.store(client);
  spi_master_handler on_new_master = master_handler.load();
  if (on_new_master != nullptr) on_new_master();
}

bool write_answers(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t count = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      data += count;
      length -= static_cast<size_t>(count);
    } else if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd writable = {fd, POLLOUT, 0};
      poll(&writable, 1, WRITE_SLICE_MS);
    } else {
      return false;
    }
  }
  return true;
}

// One read of the master's bytes, each one transfer, answered in one write.
served serve_master() {
  std::lock_guard hold(transfer_lock);
  uint8_t received[TRANSFER_BLOCK];
  uint8_t answers[TRANSFER_BLOCK];
  ssize_t count = recv(master_fd.load(), received, sizeof received, MSG_DONTWAIT);
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return served::nothing_yet;
  if (count <= 0) {
    close_master();
    return served::master_gone;
  }
  link_reader_mark_cpu();
  spi_transfer_handler handler = transfer_handler.load();
  handler(received, answers, static_cast<size_t>(count));
  const bool answered = write_answers(master_fd.load(), answers, static_cast<size_t>(count));
  // The transfers happened whether or not the master stayed for the answers.
  spi_answered_handler after = answered_handler.load();
  if (after != nullptr) after();
  if (answered) return served::block;
  close_master();
  return served::master_gone;
}

void tell_quiet() {
  std::lock_guard hold(transfer_lock);
  spi_quiet_handler quiet = quiet_handler.load();
  if (quiet != nullptr) quiet();
}

// Answers the blocks of a master that keeps clocking without a trip through
// poll, until it has been quiet for STAY_AWAKE.
void serve_while_clocking() {
  auto last_block = std::chrono::steady_clock::now();
  for (int block = 0; block < BLOCKS_PER_WAKE && !handing_off.load();) {
    const served result = serve_master();
    if (result == served::master_gone) break;
    const auto now = std::chrono::steady_clock::now();
    if (result == served::block) {
      ++block;
      last_block = now;
    } else if (now - last_block >= STAY_AWAKE) {
      break;
    }
  }
  tell_quiet();
}

void worker_main() {
  // Named so that a profile tells the transfers' own cost apart.
  pthread_setname_np(pthread_self(), "spi endpoint");
  for (;;) {
    pollfd fds[4 + ATTENTION_CLIENTS_MAX];
    size_t used = 0;
    fds[used++] = {wake_fd, POLLIN, 0};
    fds[used++] = {transfer_socket.listen_fd, POLLIN, 0};
    fds[used++] = {attention_socket.listen_fd, POLLIN, 0};
    const bool answering = transfer_handler.load() != nullptr && !handing_off.load();
    const size_t master_slot = used;
    if (answering && master_fd.load() >= 0) fds[used++] = {master_fd.load(), POLLIN, 0};
    const size_t first_client = used;
    {
      std::lock_guard hold(attention_lock);
      for (int client : attention_clients)
        if (client >= 0) fds[used++] = {client, POLLIN, 0};
    }
    if (poll(fds, used, -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      ssize_t ignored = read(wake_fd, &value, sizeof value);
      (void)ignored;
    }
    if (handing_off.load()) {
      // The reset execs within moments; nothing more is taken meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fds[1].revents & POLLIN) accept_master();
    if (fds[2].revents & POLLIN) accept_attention_client();
    if (master_slot < first_client && fds[master_slot].revents != 0) serve_while_clocking();
    for (size_t i = first_client; i < used; ++i)
      if (fds[i].revents != 0) serve_attention_client(fds[i].fd);
  }
}

}  // namespace

int spi_endpoint_open(const char* path, char* error_text, size_t error_size) {
  if (path == nullptr || path[0] == '\0') return 0;
  std::string attention_path = std::string(path) + SPI_ATTENTION_SUFFIX;
  if (attention_path.size() >= sizeof transfer_socket.path) {
    snprintf(error_text, error_size, "--spi: the path %s is too long for a socket", path);
    return -1;
  }
  snprintf(transfer_socket.path, sizeof transfer_socket.path, "%s", path);
  snprintf(attention_socket.path, sizeof attention_socket.path, "%s", attention_path.c_str());
  const bool adopted = adopt_inherited();
  unsetenv(PLATFORM_SPI_ENV);
  if (!adopted) {
    if (!bind_socket(transfer_socket, error_text, error_size)) return -1;
    if (!bind_socket(attention_socket, error_text, error_size)) return -1;
  }
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    snprintf(error_text, error_size, "--spi: cannot create an event descriptor: %s", strerror(errno));
    return -1;
  }
  {
    // The line is low after a reset; clients kept across it hear so.
    std::lock_guard hold(attention_lock);
    for (int& client : attention_clients) tell_client(client, LEVEL_LOW);
  }
  worker = std::thread(worker_main);
  worker.detach();
  return 0;
}

void spi_endpoint_start(const spi_slave_handlers& handlers) {
  if (wake_fd < 0) return;
  master_handler.store(handlers.new_master);
  answered_handler.store(handlers.answered);
  quiet_handler.store(handlers.quiet);
  transfer_handler.store(handlers.transfer);
  wake_worker();
}

void spi_endpoint_set_attention(bool high) {
  if (wake_fd < 0) return;
  std::lock_guard hold(attention_lock);
  if (attention_high == high) return;
  attention_high = high;
  for (int& client : attention_clients) tell_client(client, high ? LEVEL_HIGH : LEVEL_LOW);
}

bool spi_endpoint_prepare_handoff(char* entry, size_t entry_size) {
  if (wake_fd < 0) return false;
  // A block under way is answered in full; the next run answers the rest.
  handing_off.store(true);
  bool quiet = transfer_lock.try_lock_for(HANDOFF_WAIT);
  std::string clients;
  {
    std::lock_guard hold(attention_lock);
    for (int client : attention_clients) {
      if (client < 0) continue;
      fcntl(client, F_SETFD, 0);
      if (!clients.empty()) clients += ',';
      clients += std::to_string(client);
    }
  }
  // A master whose block is still under way would miss answers: it is not
  // handed on (exec closes it) and has to connect again.
  const int master = quiet ? master_fd.load() : -1;
  for (int fd : {transfer_socket.listen_fd, attention_socket.listen_fd, master})
    if (fd >= 0) fcntl(fd, F_SETFD, 0);
  int length = snprintf(entry, entry_size, "%s=%ld:%d:%d:%d:%s", PLATFORM_SPI_ENV, static_cast<long>(getpid()),
                        transfer_socket.listen_fd, attention_socket.listen_fd, master, clients.c_str());
  return length > 0 && static_cast<size_t>(length) < entry_size;
}

void spi_endpoint_release_for_exit() {
  for (const socket_file* file : {&transfer_socket, &attention_socket}) {
    struct stat status {};
    if (file->known && lstat(file->path, &status) == 0 && status.st_dev == file->device && status.st_ino == file->inode)
      unlink(file->path);
  }
}
