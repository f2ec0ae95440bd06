/*
 * Runs a child process behind two pipes and turns what it prints into callbacks and searchable
 * text. Opening creates the pipes and a stop pipe, spawns the child and starts a thread that polls
 * for output and passes it in pieces to the virtual write methods; the derived class gathers those
 * under its own lock for searching and cutting. Input goes the other way under a separate lock,
 * from formatted text to the child's standard input. Closing follows a fixed order: the thread
 * ends first, then the pipes close, then the child is reaped.
 */
#include "tool/core/functions/redirector.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "tool/core/app/console_print.h"
#include "tool/core/app/debug_trace.h"

extern char** environ;

namespace {

// Measures on a copy of args, since the first vsnprintf uses up the list it is given and the
// second still needs one. For "%d" with 42 the length is 2, the buffer takes 3 bytes for the
// terminator and is cut back to 2. An empty result and a format error both give an empty string.
__attribute__((format(printf, 1, 0))) std::string FormatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace

CRedirector::CRedirector() = default;

CRedirector::~CRedirector() { CRedirector::Close(); }

bool CRedirector::Open(const char* commandLine) {
  Close();
  // Writes to a pipe whose reader has gone must fail, not end the tool.
  ::signal(SIGPIPE, SIG_IGN);
  int out_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  int error = 0;
  // Close-on-exec keeps the tool's own pipe ends out of the child; a child holding the write end
  // of its own input would never see that input end. The copies made by dup2 in LaunchChild do not
  // carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(m_stopEvent, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = errno;
  } else if (!LaunchChild(commandLine, out_pipe[1], in_pipe[0])) {
    error = errno;
  }
  // The child has its own copies by now. If the tool kept this write end open, the read side would
  // never report the end of output.
  CloseFd(&out_pipe[1]);
  CloseFd(&in_pipe[0]);
  if (error == 0) {
    m_stdoutRead = out_pipe[0];
    m_stdinWrite = in_pipe[1];
    ::fcntl(m_stdoutRead, F_SETFL, O_NONBLOCK);
    ::fcntl(m_stdinWrite, F_SETFL, O_NONBLOCK);
    try {
      m_outputThread = std::thread(RedirectorOutputThread, this);
      return true;
    } catch (const std::system_error& failure) {
      error = failure.code().value();
    }
  } else {
    CloseFd(&out_pipe[0]);
    CloseFd(&in_pipe[1]);
  }
  char message[64];
  std::snprintf(message, sizeof message, "Redirect console error: %x\r\n", static_cast<unsigned>(error));
  WriteStdError(message);
  Close();
  errno = error;
  return false;
}

bool CRedirector::LaunchChild(const char* commandLine, int stdoutWrite, int stdinRead) {
  std::vector<std::string> words;
  std::istringstream split(commandLine != nullptr ? commandLine : "");
  for (std::string word; split >> word;) words.push_back(word);
  if (words.empty()) {
    errno = EINVAL;
    return false;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdinRead, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdoutWrite, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdoutWrite, STDERR_FILENO);
  posix_spawnattr_init(&attributes);
  // A session of its own, as a console of its own: the tool's terminal
  // signals do not reach it, and it can be ended as a group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  // The mask above was stored empty, so adding SIGPIPE affects only the default set. The child
  // would otherwise inherit the ignored SIGPIPE that Open sets up.
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  pid_t child = -1;
  int rc = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    // posix_spawnp returns its error code, while Open reads errno.
    errno = rc;
    return false;
  }
  m_child = child;
  return true;
}

int CRedirector::ReadStdout() {
  char buffer[256];
  for (;;) {
    if (m_stopRequested.load()) return 1;
    ssize_t n = ::read(m_stdoutRead, buffer, 255);
    if (n > 0) {
      buffer[n] = '\0';
      WriteStdOut(buffer);
      DebugTrace("XXX : %s", buffer);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 1;
    if (n == 0) {
      WriteStdOut("\r\n<TEST INFO>: Child process ended\r\n");
      return 0;
    }
    WriteStdError("Read stdout pipe error\r\n");
    return -1;
  }
}

int CRedirector::RedirectorOutputThread(CRedirector* redirector) {
  for (;;) {
    pollfd fds[2] = {{redirector->m_stdoutRead, POLLIN, 0}, {redirector->m_stopEvent[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, kPollIntervalMs);
    if (ready > 0 && fds[1].revents != 0) return 1;
    int result = redirector->ReadStdout();
    if (result <= 0) return result;
  }
}

bool CRedirector::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatText(format, args);
  va_end(args);
  return WriteToChild(text);
}

bool CRedirector::WriteToChild(const std::string& text) {
  // Held for the whole text, so two writers cannot mix their bytes and Close cannot shut the
  // descriptor halfway through a write.
  std::lock_guard<std::mutex> hold(m_inputLock);
  if (m_stdinWrite < 0) return false;
  // One deadline covers the whole text and is not extended by progress; it is looked at only when
  // the pipe is full. A false result can therefore follow a partly delivered text.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInputTimeoutMs);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(m_stdinWrite, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;  // EPIPE: the shell has gone
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd out{m_stdinWrite, POLLOUT, 0};
    ::poll(&out, 1, static_cast<int>(left.count()));
  }
  return true;
}

// Waits up to 2000 ms for a voluntary exit, then sends SIGTERM, waits another 1000 ms, and finally
// sends SIGKILL and blocks until the child is collected. The negative pid addresses the whole
// process group, which exists because LaunchChild gives the child its own session.
void CRedirector::ReapChild() {
  if (m_child <= 0) return;
  auto wait_until = [this](int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      pid_t done = ::waitpid(m_child, nullptr, WNOHANG);
      if (done == m_child || (done < 0 && errno == ECHILD)) return true;
      ::usleep(10000);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  };
  if (!wait_until(kChildExitGraceMs)) {
    ::kill(-m_child, SIGTERM);
    if (!wait_until(1000)) {
      ::kill(-m_child, SIGKILL);
      ::waitpid(m_child, nullptr, 0);
    }
  }
  m_child = -1;
}

void CRedirector::Close() {
  if (m_outputThread.joinable()) {
    if (m_outputThread.get_id() == std::this_thread::get_id()) {
      m_outputThread.detach();
    } else {
      // Set before the wake-up byte: the flag stops ReadStdout between reads, and the byte wakes
      // the poll. The descriptors are closed only after the join, as the thread still uses them
      // until then.
      m_stopRequested.store(true);
      char signal = 1;
      [[maybe_unused]] ssize_t n = ::write(m_stopEvent[1], &signal, 1);
      m_outputThread.join();
    }
  }
  {
    std::lock_guard<std::mutex> hold(m_inputLock);
    CloseFd(&m_stdinWrite);
  }
  CloseFd(&m_stdoutRead);
  CloseFd(&m_stopEvent[0]);
  CloseFd(&m_stopEvent[1]);
  ReapChild();
  m_stopRequested.store(false);
}

CDemoRedirector::~CDemoRedirector() {
  // The output thread calls the overrides; it must end while they exist.
  CRedirector::Close();
}

bool CDemoRedirector::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatText(format, args);
  va_end(args);
  return WriteToChild(text);
}

void CDemoRedirector::WriteStdOut(const char* text) {
  if (m_bOutputEnabled.load() == 0) return;
  std::string cleaned(text);
  cleaned.erase(std::remove(cleaned.begin(), cleaned.end(), '\r'), cleaned.end());
  {
    std::lock_guard<std::mutex> hold(m_outputLock);
    m_outputText += cleaned;
    // With 1048676 bytes and a start of 0, the start moves to 100 and nothing is erased yet.
    if (m_outputText.size() - m_outputStart > kMaxOutputText) m_outputStart = m_outputText.size() - kMaxOutputText;
    if (m_outputStart >= kMaxOutputText) {
      m_outputText.erase(0, m_outputStart);
      m_outputStart = 0;
    }
  }
  ConsolePrint(1, cleaned.c_str(), 0, 0, 0);
}

void CDemoRedirector::WriteStdError(const char* text) {
  WriteStdOut("\r\nError message: ");
  WriteStdOut(text);
}

int CDemoRedirector::Contains(const char* text) {
  if (text == nullptr) return 0;
  std::lock_guard<std::mutex> hold(m_outputLock);
  return m_outputText.find(text, m_outputStart) != std::string::npos ? 1 : 0;
}

void CDemoRedirector::ClearOutput() {
  std::lock_guard<std::mutex> hold(m_outputLock);
  m_outputText.clear();
  m_outputStart = 0;
}

void CDemoRedirector::CutOutputAt(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_outputLock);
  size_t at = m_outputText.find(text, m_outputStart);
  if (at != std::string::npos) m_outputStart = at;
}

std::string CDemoRedirector::OutputText() {
  std::lock_guard<std::mutex> hold(m_outputLock);
  return m_outputText.substr(m_outputStart);
}

// Only the second write decides the result. The command goes through "%s", so a percent sign in it
// is typed as it stands.
bool TypeShellCommand(CDemoRedirector* shell, const char* command) {
  if (shell == nullptr) return false;
  shell->Printf("\n");
  return shell->Printf("%s\n", command);
}
