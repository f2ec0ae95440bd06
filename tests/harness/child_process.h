// A child program for end-to-end tests: spawned with chosen descriptors,
// environment and folder, waited for with deadlines, always reaped.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct ChildSpawn {
  std::vector<std::string> argv;       // argv[0] is the program path
  std::vector<std::string> extra_env;  // "NAME=value", added to ours
  std::string working_dir;             // empty: ours
  int stdin_fd = -1;                   // -1: /dev/null
  int stdout_fd = -1;
  int stderr_fd = -1;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // a child still running is killed and reaped

  // false with the reason in error.
  bool spawn(const ChildSpawn& spawn, std::string* error);
  pid_t pid() const { return pid_; }
  bool running();
  // True once the child has exited (within the deadline); the wait status
  // is then in wait_status().
  bool wait_exit(std::chrono::milliseconds deadline);
  int wait_status() const { return status_; }
  void send_signal(int signal_number);
  // SIGTERM, then SIGKILL when it has not ended by the deadline; reaped.
  // Returns the wait status.
  int stop(std::chrono::milliseconds deadline = std::chrono::seconds(5));

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int status_ = -1;
};

// "exit 0", "signal 15", for messages.
std::string describe_wait_status(int status);
