// The hidden command shell: a child process whose standard input, output and
// error are pipes, with a thread that collects its output.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// The shell that scripts type into. "-v" makes it print each line it reads,
// so that a typed command is echoed ahead of its output as on a console.
constexpr const char* kShellCommandLine = "/bin/sh -v";

class CRedirector {
 public:
  CRedirector();
  virtual ~CRedirector();
  CRedirector(const CRedirector&) = delete;
  CRedirector& operator=(const CRedirector&) = delete;

  // Starts the command line (split at blanks; no shell interprets it) and the
  // output thread. False, with "Redirect console error: %x" reported, when
  // either fails. Drops an earlier child first.
  bool Open(const char* commandLine);
  // Stops the output thread, closes the pipes (the shell sees the end of its
  // input) and reaps the child; one that outlives its input by
  // kChildExitGraceMs is ended.
  virtual void Close();
  // Writes the formatted text to the child's standard input. False without a
  // child, once the child has gone, or when it takes no input for
  // kInputTimeoutMs.
  bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  virtual void WriteStdOut(const char*) {}
  virtual void WriteStdError(const char*) {}

  static constexpr int kPollIntervalMs = 100;
  static constexpr int kChildExitGraceMs = 2000;
  static constexpr int kInputTimeoutMs = 5000;

 protected:
  bool WriteToChild(const std::string& text);

 private:
  bool LaunchChild(const char* commandLine, int stdoutWrite, int stdinRead);
  // 1 when the pipe is empty, 0 when the child has ended, -1 on a pipe error.
  int ReadStdout();
  static int RedirectorOutputThread(CRedirector* redirector);
  void ReapChild();

  std::thread m_outputThread;
  int m_stopEvent[2] = {-1, -1};
  // Seen by the output thread between two reads, so a child that never
  // stops writing cannot keep it from stopping.
  std::atomic<bool> m_stopRequested{false};
  std::mutex m_inputLock;
  int m_stdinWrite = -1;
  int m_stdoutRead = -1;
  pid_t m_child = -1;
};

class CDemoRedirector : public CRedirector {
 public:
  CDemoRedirector() = default;
  ~CDemoRedirector() override;

  // Formats once and passes the result on as plain text: a "%" that the
  // formatted text holds reaches the child unchanged.
  bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WriteStdOut(const char* text) override;
  void WriteStdError(const char* text) override;

  // Collection and display of the child's output; off until switched on.
  void SetOutputEnabled(bool enabled) { m_bOutputEnabled = enabled ? 1 : 0; }
  // 1 when the output text holds text (an empty text always); 0 for null.
  int Contains(const char* text);
  void ClearOutput();
  // Drops everything before the first occurrence of text (none: no change).
  void CutOutputAt(const std::string& text);
  std::string OutputText();

  // The output text keeps at most this much, the newest.
  static constexpr size_t kMaxOutputText = 1 << 20;

 private:
  std::atomic<int> m_bOutputEnabled{0};
  std::mutex m_outputLock;
  // The output text is m_outputText from m_outputStart on. Older bytes are
  // dropped by moving the start; the buffer is compacted only once the dead
  // part is as large as the limit, so keeping the newest bytes costs about
  // as much as the bytes that arrive.
  std::string m_outputText;
  size_t m_outputStart = 0;
};

// Types a command line as an operator would: an empty line, then the command.
bool TypeShellCommand(CDemoRedirector* shell, const char* command);
