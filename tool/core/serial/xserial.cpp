/*
 * Offers a Win32-style serial port on top of a Linux descriptor. Open resolves the device,
 * prepares two pipes and starts the modem-line watch; WaitEvent, Read and Write then block in
 * poll, where one pipe announces closing and the other modem-line changes. Calls that transfer or
 * configure hold m_fdLock shared, while Close wakes them and takes it exclusively before the
 * descriptor goes. Events and errors gather in two words until GetEventType and GetError take
 * them. Failures leave a Win32 code as the last error.
 */
#include "tool/core/serial/xserial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/com_port.h"
#include "tool/core/app/debug_trace.h"
#include "tool/core/serial/serial_baud.h"

int32_t Win32FromErrno(int error) {
  switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT:
    case ENXIO:
    case ENODEV: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case EINVAL:
    case ENOTTY: return kErrorInvalidParameter;
    case EBUSY: return kErrorBusy;
    case EIO: return kErrorIoDevice;
    case EPIPE: return kErrorBrokenPipe;
    default: return kErrorGenFailure;
  }
}

namespace {

constexpr uint32_t kWindowsBaudRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
                                          38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

// A negative time-out makes poll wait without limit, which suits kInfinite alone. The top bit is
// therefore cut from other values: 0x80000064 waits 100 ms.
int PollTimeout(uint32_t timeoutMs) { return timeoutMs == kInfinite ? -1 : static_cast<int>(timeoutMs & 0x7FFFFFFF); }

// The device behind "com<n>", or the name itself as a path.
bool DevicePath(const char* name, std::string* path, int32_t* error) {
  // A digit must follow the prefix, in either case: "COM7" is resolved as port 7, while "comx" is
  // used as a path.
  if (strncasecmp(name, "com", 3) == 0 && name[3] >= '0' && name[3] <= '9') {
    int win32_error = 0;
    *path = resolve_com_port(std::atoi(name + 3), &win32_error);
    *error = win32_error;
    return !path->empty();
  }
  *path = name;
  return true;
}

// The driver's line counters; false where the device keeps none (a pty).
bool ReadLineCounters(int fd, LineCounters* counters) {
  serial_icounter_struct kernel{};
  if (::ioctl(fd, TIOCGICOUNT, &kernel) != 0) return false;
  counters->cts = static_cast<uint32_t>(kernel.cts);
  counters->dsr = static_cast<uint32_t>(kernel.dsr);
  counters->rng = static_cast<uint32_t>(kernel.rng);
  counters->dcd = static_cast<uint32_t>(kernel.dcd);
  counters->frame = static_cast<uint32_t>(kernel.frame);
  counters->overrun = static_cast<uint32_t>(kernel.overrun);
  counters->parity = static_cast<uint32_t>(kernel.parity);
  counters->brk = static_cast<uint32_t>(kernel.brk);
  counters->bufOverrun = static_cast<uint32_t>(kernel.buf_overrun);
  return true;
}

// The descriptor must be non-blocking: the loop ends when read fails on the empty pipe, where a
// blocking one would hang.
void DrainPipe(int fd) {
  char drain[64];
  while (::read(fd, drain, sizeof drain) > 0) {
  }
}

}  // namespace

// CaptureText finds the end of the text by its first NUL, so the buffer must start out zeroed.
CXSerial::CXSerial() { std::memset(m_SerialBuff, 0, sizeof m_SerialBuff); }

CXSerial::~CXSerial() {
  // Must come before the pipes are closed, because Close writes to the wake pipe.
  Close();
  for (int fd : {m_wakeRead, m_wakeWrite, m_lineChangeRead, m_lineChangeWrite}) {
    if (fd >= 0) ::close(fd);
  }
}

bool CXSerial::IsOpen() {
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  return m_fd >= 0;
}

int32_t CXSerial::Open(const char* device, uint32_t, uint32_t, bool overlapped) {
  SetLastError(kErrorSuccess);
  if (IsOpen()) {
    DebugTrace("CXSerial::Open - Port already opened");
    return SetLastError(kErrorAlreadyInitialized);
  }
  std::string path;
  int32_t code = kErrorSuccess;
  int fd = -1;
  if (DevicePath(device, &path, &code)) {
    fd = open_raw_serial(path, 9600);
    code = fd < 0 ? Win32FromErrno(errno) : kErrorSuccess;
  }
  // Reached by both failures: a name that did not resolve keeps the resolver's code, a failed open
  // the one made from errno.
  if (fd < 0) {
    DebugTrace("CXSerial::Open - Unable to open port (0x%08x, %d)", static_cast<unsigned>(code), code);
    return SetLastError(code);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The pipes are made once and survive Close, so a reopened port uses them again. They are stored
  // only when both exist, which lets m_wakeRead stand for all four ends.
  if (m_wakeRead < 0) {
    int wake[2];
    int line[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      code = Win32FromErrno(errno);
      DebugTrace("CXSerial::Open - Unable to create event");
      ::close(fd);
      return SetLastError(code);
    }
    if (::pipe2(line, O_CLOEXEC | O_NONBLOCK) != 0) {
      code = Win32FromErrno(errno);
      DebugTrace("CXSerial::Open - Unable to create event");
      ::close(wake[0]);
      ::close(wake[1]);
      ::close(fd);
      return SetLastError(code);
    }
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    m_lineChangeRead = line[0];
    m_lineChangeWrite = line[1];
  }
  // The byte written by an earlier Close is still in the pipe; left there, it would make the first
  // wait on the new descriptor report a closed port.
  DrainPipe(m_wakeRead);
  DrainPipe(m_lineChangeRead);
  {
    std::unique_lock<std::shared_mutex> hold(m_fdLock);
    m_fd = fd;
  }
  m_commErrors = 0;
  {
    std::lock_guard<std::mutex> hold(m_lineLock);
    // Takes the starting point for later comparisons, so changes from before the opening are not
    // reported. A device without counters gets no watch.
    m_bLineCounters = ReadLineCounters(fd, &m_lastCounters);
  }
  if (m_bLineCounters) StartModemLineWatch(fd);
  m_bOverlapped = overlapped;
  // SetMask and SetReadTimeouts refuse a closed port, so they can run only after m_fd is set.
  SetMask(EV_RXCHAR | EV_BREAK | EV_ERR);
  SetReadTimeouts(0);
  return SetLastError(kErrorSuccess);
}

int32_t CXSerial::Close() {
  SetLastError(kErrorSuccess);
  if (!IsOpen()) return kErrorSuccess;
  // Wake every waiter first, so that it lets go of the descriptor.
  char signal = 1;
  // Waiters poll this byte but do not read it, so it stays readable and wakes all of them,
  // including one that starts polling later.
  [[maybe_unused]] ssize_t n = ::write(m_wakeWrite, &signal, 1);
  // The watch uses the descriptor: it ends before the descriptor goes.
  m_modemWatch.reset();
  // Waits until every call holding the lock shared has returned. Without the wake byte above, a
  // reader with an infinite time-out would block this for good.
  std::unique_lock<std::shared_mutex> hold(m_fdLock);
  ::close(m_fd);
  m_fd = -1;
  m_eventMask = 0;
  m_receivedEvents = 0;
  return kErrorSuccess;
}

// A sleep that closing cuts short: true when the port is closed or was not yet opened, false when
// the time passed with it open.
bool CXSerial::WaitForClose(uint32_t ms) {
  if (m_wakeRead < 0) return true;
  pollfd wake{m_wakeRead, POLLIN, 0};
  return ::poll(&wake, 1, PollTimeout(ms)) > 0 || !IsOpen();
}

int32_t CXSerial::Setup(uint32_t baud, int dataBits, int parity, int stopBits) {
  bool known = false;
  for (uint32_t rate : kWindowsBaudRates) known = known || rate == baud;
  // A rate outside the table becomes a value that SetupDcb rejects, so 9601 fails here with
  // kErrorInvalidParameter. SetupDcb called directly takes other rates too.
  return SetupDcb(known ? baud : 0xFFFFFFFFu, dataBits, parity, stopBits);
}

int32_t CXSerial::SetupDcb(uint32_t baud, int dataBits, int parity, int stopBits) {
  SetLastError(kErrorSuccess);
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  if (m_fd < 0) return SetLastError(kErrorInvalidHandle);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  if (baud == 0 || baud == 0xFFFFFFFFu || dataBits < 5 || dataBits > 8 || parity < 0 || parity > 4 || stopBits < 0 ||
      stopBits > 2) {
    return SetLastError(kErrorInvalidParameter);
  }
  termios tio{};
  if (::tcgetattr(m_fd, &tio) != 0) return SetLastError(Win32FromErrno(errno));
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  tio.c_cflag |= kSizes[dataBits - 5];
  // Indexed by the parity number: none, odd, even, mark, space. With CMSPAR set, PARODD selects
  // mark instead of space; GetParity reverses this table.
  static constexpr tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};
  tio.c_cflag |= kParity[parity];
  if (parity != 0) {
    tio.c_iflag |= INPCK;
  } else {
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  }
  // termios has one flag for this, so stopBits 1 and 2 both set it and GetStopBits reads either
  // back as 2.
  if (stopBits != 0) tio.c_cflag |= CSTOPB;
  if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) return SetLastError(Win32FromErrno(errno));
  // Comes after the framing is stored: SetPortBaud reads the driver's settings afresh and changes
  // only the speed, so the framing stays.
  if (!SetPortBaud(m_fd, baud)) return SetLastError(Win32FromErrno(errno));
  return kErrorSuccess;
}

int32_t CXSerial::SetEventChar(char ch, bool addFlag) {
  SetLastError(kErrorSuccess);
  if (!IsOpen()) return SetLastError(kErrorInvalidHandle);
  m_eventChar = ch;
  if (addFlag) return SetMask(m_eventMask | EV_RXFLAG);
  return kErrorSuccess;
}

// Limits what ends a WaitEvent and what GetEventType hands out. Events outside the mask are still
// collected, but are dropped when the word is taken.
int32_t CXSerial::SetMask(uint32_t mask) {
  SetLastError(kErrorSuccess);
  if (!IsOpen()) return SetLastError(kErrorInvalidHandle);
  m_eventMask = mask;
  return kErrorSuccess;
}

// Waits for the port or for closing: 1 when ready, 0 on time-out, -1 when the port is being
// closed. The caller holds m_fdLock and has checked m_fd.
int CXSerial::PollPort(short events, int timeoutMs, short* revents) {
  pollfd fds[2] = {{m_fd, events, 0}, {m_wakeRead, POLLIN, 0}};
  int rc;
  do {
    rc = ::poll(fds, 2, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  // A failed poll is passed on as ready with POLLERR, leaving the caller to act on that flag or to
  // retry the transfer.
  if (rc < 0) {
    *revents = POLLERR;
    return 1;
  }
  // Tested before the port's own flags, so closing wins over data that is also waiting.
  if (fds[1].revents != 0) return -1;
  *revents = fds[0].revents;
  return rc > 0 ? 1 : 0;
}

// The watch uses the descriptor without m_fdLock, which is why Close must end it before closing
// the descriptor. The lambdas hold copies of both descriptors and touch no member.
void CXSerial::StartModemLineWatch(int fd) {
  const int wake = m_lineChangeWrite;
  m_modemWatch = std::make_unique<ModemLineWatch>(
      [fd] { return ::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG); },
      [wake] {
        const char change = 1;
        // A full pipe refuses the byte without harm: it is readable already, and the counters, not
        // the bytes, tell what changed.
        [[maybe_unused]] ssize_t n = ::write(wake, &change, 1);
      });
}

// Moves the comparison point to the new reading, so a change is reported once. Error bits are
// added to m_commErrors before the events are returned, so GetError finds them when EV_ERR is
// seen. The caller holds m_fdLock.
uint32_t CXSerial::TakeLineChanges() {
  std::lock_guard<std::mutex> hold(m_lineLock);
  LineCounters now;
  if (!m_bLineCounters || !ReadLineCounters(m_fd, &now)) return 0;
  const LineChange change = CompareLineCounters(m_lastCounters, now);
  m_lastCounters = now;
  m_commErrors |= change.errors;
  return change.events;
}

// Blocks until an event in the mask is pending, and leaves it in m_receivedEvents for
// GetEventType. A finite time-out needs a port opened as overlapped.
int32_t CXSerial::WaitEvent(uint32_t timeoutMs) {
  SetLastError(kErrorSuccess);
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  if (m_fd < 0) return SetLastError(kErrorInvalidHandle);
  if (!m_bOverlapped && timeoutMs != kInfinite) return SetLastError(kErrorInvalidFunction);
  // For kInfinite this lies in the past, but the deadline is then not consulted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PollTimeout(timeoutMs));
  for (;;) {
    int wait_ms = -1;
    if (timeoutMs != kInfinite) {
      // Computed anew on each pass, since a signal or an event outside the mask sends the loop
      // round again and must not extend the total wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd fds[3] = {{m_fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}, {m_lineChangeRead, POLLIN, 0}};
    int ready = ::poll(fds, 3, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return SetLastError(Win32FromErrno(errno));
    if (fds[1].revents != 0) return SetLastError(kErrorInvalidHandle);
    if (ready == 0) return SetLastError(kErrorTimeout);
    // Emptied before the counters are read: a change arriving in between leaves a new byte and
    // wakes the next poll. In the other order its byte could be swallowed unseen.
    if (fds[2].revents != 0) DrainPipe(m_lineChangeRead);
    // Breaks and line errors come with received bytes, modem-line changes
    // through the watch: the counters tell which.
    uint32_t events = TakeLineChanges();
    if (fds[0].revents & POLLIN) {
      // A hang-up is reported only when no bytes and no line events came with it; otherwise those
      // go out first and a later wait meets the hang-up again.
      events |= EV_RXCHAR;
    } else if (fds[0].revents != 0 && events == 0) {
      return SetLastError(kErrorBrokenPipe);  // the far side hung up
    }
    m_receivedEvents |= events;
    // Events left from earlier passes count too, so a pending one can end the wait together with
    // an unrelated wake-up.
    if (m_receivedEvents & m_eventMask) return kErrorSuccess;
  }
}

int32_t CXSerial::SetHandshaking(int mode) {
  SetLastError(kErrorSuccess);
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  if (m_fd < 0) return SetLastError(kErrorInvalidHandle);
  if (mode < 0 || mode > 2) return SetLastError(kErrorInvalidArg);
  termios tio{};
  if (::tcgetattr(m_fd, &tio) != 0) return SetLastError(Win32FromErrno(errno));
  // Both kinds are cleared first, so switching from mode 1 to 2 does not leave RTS/CTS active
  // beside XON/XOFF.
  tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  if (mode == 1) tio.c_cflag |= CRTSCTS;
  if (mode == 2) tio.c_iflag |= IXON | IXOFF;
  if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) return SetLastError(Win32FromErrno(errno));
  return kErrorSuccess;
}

// Mode 0 makes Read return what has arrived, possibly nothing; mode 1 makes it wait until the
// buffer is full or the time is up.
int32_t CXSerial::SetReadTimeouts(int mode) {
  SetLastError(kErrorSuccess);
  if (!IsOpen()) return SetLastError(kErrorInvalidHandle);
  if (mode != 0 && mode != 1) return SetLastError(kErrorInvalidArg);
  m_readMode = mode;
  return kErrorSuccess;
}

int32_t CXSerial::GetBaudRate() {
  SetLastError(kErrorSuccess);
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  // The comma expression records the error and still returns -1, which callers can tell from a
  // rate.
  if (m_fd < 0) return SetLastError(kErrorInvalidHandle), -1;
  int64_t baud = GetPortBaud(m_fd);
  if (baud < 0) return SetLastError(Win32FromErrno(errno)), -1;
  return static_cast<int32_t>(baud);
}

namespace {

// Reads the termios record of an open descriptor; sets *code on failure.
bool PortState(int fd, termios* tio, int32_t* code) {
  if (fd < 0) {
    *code = kErrorInvalidHandle;
    return false;
  }
  if (::tcgetattr(fd, tio) != 0) {
    *code = Win32FromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace

int32_t CXSerial::GetDataBits() {
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  termios tio{};
  int32_t code = kErrorSuccess;
  if (!PortState(m_fd, &tio, &code)) return SetLastError(code), -1;
  SetLastError(kErrorSuccess);
  switch (tio.c_cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

int32_t CXSerial::GetParity() {
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  termios tio{};
  int32_t code = kErrorSuccess;
  if (!PortState(m_fd, &tio, &code)) return SetLastError(code), -1;
  SetLastError(kErrorSuccess);
  // SetupDcb sets both flags together; with only one of them present the parity counts as none.
  if (!(tio.c_cflag & PARENB) || !(tio.c_iflag & INPCK)) return 0;
  bool odd = tio.c_cflag & PARODD;
  if (tio.c_cflag & CMSPAR) return odd ? 3 : 4;
  return odd ? 1 : 2;
}

int32_t CXSerial::GetStopBits() {
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  termios tio{};
  int32_t code = kErrorSuccess;
  if (!PortState(m_fd, &tio, &code)) return SetLastError(code), -1;
  SetLastError(kErrorSuccess);
  return (tio.c_cflag & CSTOPB) ? 2 : 0;
}

int32_t CXSerial::GetHandshaking() {
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  termios tio{};
  int32_t code = kErrorSuccess;
  if (!PortState(m_fd, &tio, &code)) return SetLastError(code), -1;
  SetLastError(kErrorSuccess);
  if (tio.c_cflag & CRTSCTS) return 1;
  // Both directions must be on, as SetHandshaking sets them; one alone reads as no handshaking.
  if ((tio.c_iflag & IXON) && (tio.c_iflag & IXOFF)) return 2;
  return 0;
}

uint32_t CXSerial::GetEventMask() {
  SetLastError(kErrorSuccess);
  if (!IsOpen()) return SetLastError(kErrorInvalidHandle), 0;
  return m_eventMask;
}

char CXSerial::GetEventChar() {
  SetLastError(kErrorSuccess);
  if (!IsOpen()) return SetLastError(kErrorInvalidHandle), 0;
  return m_eventChar;
}

// The text must be non-null and NUL-terminated; the terminator itself is not sent.
int32_t CXSerial::WriteText(const char* text, uint32_t* written, uint32_t timeoutMs) {
  return Write(text, static_cast<uint32_t>(std::strlen(text)), written, timeoutMs);
}

// Shared entry test of Read and Write, called with m_fdLock held so that m_fd cannot change
// afterwards. It also sets the last error, which both return.
int32_t CXSerial::CheckTransfer(const char* operation, uint32_t timeoutMs) {
  if (m_fd < 0) {
    DebugTrace("CXSerial::%s - Device is not opened", operation);
    return SetLastError(kErrorInvalidHandle);
  }
  if (!m_bOverlapped && timeoutMs != kInfinite) {
    DebugTrace("CXSerial::%s - Overlapped I/O is disabled, specified parameters are illegal.", operation);
    return SetLastError(kErrorInvalidFunction);
  }
  return kErrorSuccess;
}

int32_t CXSerial::WaitReady(short events, uint32_t timeoutMs, std::chrono::steady_clock::time_point deadline,
                            short* revents) {
  int wait_ms = -1;
  if (timeoutMs != kInfinite) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left is cut to 0 and counts as expired, so a time-out of 0 gives up
    // without polling.
    if (left.count() <= 0) return kErrorTimeout;
    wait_ms = static_cast<int>(left.count());
  }
  int ready = PollPort(events, wait_ms, revents);
  if (ready < 0) return kErrorInvalidHandle;
  return ready == 0 ? kErrorTimeout : kErrorSuccess;
}

// Writes first and waits only when the driver takes no more. *written keeps the bytes accepted so
// far even when the call ends in a time-out or error, and a length of 0 succeeds at once.
int32_t CXSerial::Write(const void* data, uint32_t length, uint32_t* written, uint32_t timeoutMs) {
  SetLastError(kErrorSuccess);
  uint32_t count = 0;
  if (written == nullptr) written = &count;
  *written = 0;
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  if (CheckTransfer("Write", timeoutMs) != kErrorSuccess) return m_lLastError;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PollTimeout(timeoutMs));
  const char* bytes = static_cast<const char*>(data);
  while (*written < length) {
    ssize_t n = ::write(m_fd, bytes + *written, length - *written);
    if (n > 0) {
      *written += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      DebugTrace("CXSerial::Write - Unable to write the data");
      return SetLastError(Win32FromErrno(errno));
    }
    short revents = 0;
    int32_t waited = WaitReady(POLLOUT, timeoutMs, deadline, &revents);
    if (waited == kErrorInvalidHandle) DebugTrace("CXSerial::Write - Unable to wait until data has been sent");
    if (waited != kErrorSuccess) return SetLastError(waited);
    // With POLLOUT also set, the next write is tried instead, and its errno gives a more exact
    // code.
    if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT)) {
      DebugTrace("CXSerial::Write - Unable to write the data");
      return SetLastError(kErrorBrokenPipe);
    }
  }
  return kErrorSuccess;
}

// Collects bytes as the read mode asks. On a time-out or error *read still tells how many bytes at
// the start of the buffer are valid.
int32_t CXSerial::Read(void* buffer, uint32_t length, uint32_t* read, uint32_t timeoutMs) {
  SetLastError(kErrorSuccess);
  uint32_t count = 0;
  if (read == nullptr) read = &count;
  *read = 0;
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  if (CheckTransfer("Read", timeoutMs) != kErrorSuccess) return m_lLastError;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PollTimeout(timeoutMs));
  char* bytes = static_cast<char*>(buffer);
  while (*read < length) {
    ssize_t n = ::read(m_fd, bytes + *read, length - *read);
    if (n > 0) {
      *read += static_cast<uint32_t>(n);
      if (m_readMode == 0) break;  // non-blocking: what has arrived
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes is taken as the far side having hung up; an empty but live line is expected to
    // answer EAGAIN.
    if (n == 0 || errno != EAGAIN) {
      DebugTrace("CXSerial::Read - Unable to read the data");
      return SetLastError(n == 0 ? kErrorBrokenPipe : Win32FromErrno(errno));
    }
    // An empty line is a success with *read at 0, which ends the receive thread's inner loop.
    if (m_readMode == 0) break;
    short revents = 0;
    int32_t waited = WaitReady(POLLIN, timeoutMs, deadline, &revents);
    if (waited != kErrorSuccess) return SetLastError(waited);
  }
  return kErrorSuccess;
}

int32_t CXSerial::DiscardUnsentOutput() {
  SetLastError(kErrorSuccess);
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  if (m_fd < 0) return SetLastError(kErrorInvalidHandle);
  // Drops output still queued in the kernel; received bytes waiting to be read are kept.
  if (::tcflush(m_fd, TCOFLUSH) != 0) return SetLastError(Win32FromErrno(errno));
  return kErrorSuccess;
}

// Takes and clears in one atomic step, so an event added by another thread meanwhile stays for the
// next call.
uint32_t CXSerial::GetEventType() { return m_receivedEvents.exchange(0) & m_eventMask; }

uint32_t CXSerial::GetError() {
  SetLastError(kErrorSuccess);
  if (!IsOpen()) return SetLastError(kErrorInvalidHandle), 0;
  // Reading clears the word, so a second call returns 0 until a new line error is counted.
  return m_commErrors.exchange(0);
}

// False means either an inactive line or a failure; only the last error tells them apart.
bool CXSerial::ReadModemLine(int line) {
  SetLastError(kErrorSuccess);
  std::shared_lock<std::shared_mutex> hold(m_fdLock);
  if (m_fd < 0) return SetLastError(kErrorInvalidHandle), false;
  int status = 0;
  if (::ioctl(m_fd, TIOCMGET, &status) != 0) return SetLastError(Win32FromErrno(errno)), false;
  return (status & line) != 0;
}

bool CXSerial::GetCTS() { return ReadModemLine(TIOCM_CTS); }
bool CXSerial::GetDSR() { return ReadModemLine(TIOCM_DSR); }
bool CXSerial::GetRLSD() { return ReadModemLine(TIOCM_CAR); }

void CXSerial::ClearCapture() {
  std::lock_guard<std::mutex> hold(m_captureLock);
  m_nCaptureLength = 0;
  // Needed besides the length, because CaptureText would otherwise still find the old characters.
  std::memset(m_SerialBuff, 0, sizeof m_SerialBuff);
}

bool CXSerial::AppendToCapture(std::string_view piece) {
  std::lock_guard<std::mutex> hold(m_captureLock);
  // A piece goes in whole or not at all, so a "[01]" form is not cut in half at the end of the
  // buffer.
  if (m_nCaptureLength + piece.size() > kMaxCaptureText) return false;
  std::memcpy(m_SerialBuff + m_nCaptureLength, piece.data(), piece.size());
  m_nCaptureLength += static_cast<uint32_t>(piece.size());
  return true;
}

void CXSerial::LoadCapture(std::string_view data) {
  std::lock_guard<std::mutex> hold(m_captureLock);
  std::memcpy(m_SerialBuff, data.data(), data.size() < kMaxCaptureText ? data.size() : kMaxCaptureText);
}

std::string CXSerial::CaptureText() {
  std::lock_guard<std::mutex> hold(m_captureLock);
  // The end is the first NUL, not m_nCaptureLength. Received NUL bytes do not cut the text, as the
  // receive thread stores them as '.'.
  return std::string(m_SerialBuff, strnlen(m_SerialBuff, kCaptureSize));
}

uint32_t CXSerial::CaptureLength() {
  std::lock_guard<std::mutex> hold(m_captureLock);
  return m_nCaptureLength;
}
