// A program of the build run as a child with its stdout collected, on the
// harness's process and stream helpers.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/stream_collector.h"

struct program_run {
  ChildProcess process;
  std::unique_ptr<StreamCollector> out;

  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    ChildSpawn spawn;
    spawn.argv = argv;
    spawn.extra_env = env;
    spawn.stdout_fd = pipe_fds[1];
    std::string error;
    bool started = process.spawn(spawn, &error);
    close(pipe_fds[1]);
    out = std::make_unique<StreamCollector>(pipe_fds[0]);
    return started;
  }
  bool wait_for(const std::string& text, std::chrono::milliseconds deadline) {
    return out->wait_until([&](const std::string& all) { return all.find(text) != std::string::npos; }, deadline);
  }
  // The exit code once the program ended in time; -1 otherwise (it is then
  // killed).
  int finish(std::chrono::milliseconds deadline) {
    if (!process.wait_exit(deadline)) {
      process.stop();
      return -1;
    }
    out->wait_end(std::chrono::seconds(5));
    int status = process.wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string text() const { return out->text(); }
};
