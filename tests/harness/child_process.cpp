/*
 * Starts a program with posix_spawn and follows it until its exit status has been collected. The
 * sign of pid_ carries the state: positive while the child may be signalled and waited for,
 * negative before a start, after a failed one and once reaped. Waiting, stopping and destruction
 * all go through reap(), the one place that calls waitpid. Where a pidfd can be opened, waits
 * sleep on it until the child exits; otherwise they poll in short steps.
 */
#include "tests/harness/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// Gives -1 both when the headers lack the call and when the running kernel refuses it; wait_exit()
// then falls back to sleeping.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

ChildProcess::~ChildProcess() {
  // running() itself reaps a child that has already ended, so SIGKILL goes only to one still
  // alive; the blocking reap then leaves no zombie.
  if (pid_ > 0 && running()) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (pidfd_ >= 0) close(pidfd_);
}

bool ChildProcess::spawn(const ChildSpawn& spawn, std::string* error) {
  std::vector<char*> argv;
  // The pointers borrow the strings in spawn, which must stay alive until posix_spawn returns.
  for (const std::string& argument : spawn.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = spawn.extra_env;
  std::vector<char*> env;
  for (std::string& entry : env_storage) env.push_back(entry.data());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The comparison includes the equals sign: an inherited PATH=/bin is dropped for an extra
    // PATH=/opt, but not for PATHS=/opt.
    std::string name(*entry, strcspn(*entry, "="));
    bool overridden = false;
    for (const std::string& extra : spawn.extra_env)
      if (extra.compare(0, name.size() + 1, name + "=") == 0) overridden = true;
    if (!overridden) env.push_back(*entry);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  int sources[3] = {spawn.stdin_fd, spawn.stdout_fd, spawn.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    // The actions run in the order 0, 1, 2, so a source descriptor numbered below 3 may already
    // have been replaced by an earlier step.
    if (sources[i] >= 0) posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    else posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (!spawn.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spawn.working_dir.c_str());
  // The child starts with default signal handling and no blocked signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored and blocked signals survive exec. Without this reset, a runner that ignores or blocks
  // SIGTERM would pass that on, and stop() could wait out its deadline.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // The error number is the return value, not errno, which is why strerror takes result below.
  int result = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    pid_ = -1;
    if (error != nullptr) *error = "cannot start " + spawn.argv[0] + ": " + strerror(result);
    return false;
  }
  // An exited child keeps its number until it is waited for, so this cannot open some other
  // process.
  pidfd_ = open_pidfd(pid_);
  status_ = -1;
  return true;
}

bool ChildProcess::reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  // ECHILD means there is no such child left to wait for; it counts as ended, with the status
  // unknown (-1).
  if (done == pid_ || (done < 0 && errno == ECHILD)) {
    status_ = done == pid_ ? status : -1;
    pid_ = -pid_;  // keep the number for messages; no longer ours to signal
    return true;
  }
  return false;
}

bool ChildProcess::running() { return pid_ > 0 && !reap(false); }

bool ChildProcess::wait_exit(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (pid_ > 0) {
    if (reap(false)) return true;
    // Rounds down to whole milliseconds, so less than 1 ms left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pidfd_ >= 0) {
      pollfd exited = {pidfd_, POLLIN, 0};
      // The result is ignored: whether poll saw the exit, timed out or was interrupted, the next
      // pass asks reap() again.
      poll(&exited, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
  return true;
}

void ChildProcess::send_signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

// A child reaped earlier gets no signal and its stored status is returned; one never started gives
// -1.
int ChildProcess::stop(std::chrono::milliseconds deadline) {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!wait_exit(deadline)) {
      kill(pid_, SIGKILL);
      reap(true);
    }
  }
  return status_;
}

std::string describe_wait_status(int status) {
  // Tested first, because -1 is this class's own marker and not a status the wait macros can
  // decode.
  if (status == -1) return "not reaped";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}
