// Shared pieces of the engine tests: a recording main dialog, a trace
// recorder, a fixture with a private executable folder, and a pty pair.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tool/core/app/console_print.h"
#include "tool/core/app/main_dialog_link.h"
#include "tool/core/functions/redirector.h"
#include "tool/core/script/script_engine.h"

// Waits until pred holds or the deadline passes; returns pred's last value.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(10));

class RecordingDialog : public MainDialogLink {
 public:
  // The console sink while a test runs.
  void PostConsoleRecord(std::unique_ptr<ConsoleRecord> record);
  void PostSerialRxChar(int ch) override;
  void ShowBanner(int type, const std::string& text) override;
  std::string GetUserDataText(int field) override;
  void SetUserDataText(int field, const std::string& text) override;
  void SetFocusTarget(int field) override;
  void ShowMessageBox(const std::string& text) override;
  bool PlaySoundFile(const std::string& path) override;
  CDemoRedirector* Shell() override { return shell.get(); }

  std::vector<ConsoleRecord> ConsoleRecords();
  // The console texts joined, in the order they were posted.
  std::string ConsoleText();
  std::string RxChars();

  std::mutex lock;
  std::vector<ConsoleRecord> console;
  std::string rxChars;
  std::vector<std::pair<int, std::string>> banners;
  std::map<int, std::string> userData;
  int focusTarget = 0;
  std::vector<std::string> messageBoxes;
  std::vector<std::pair<std::string, bool>> sounds;  // path, played
  std::unique_ptr<CDemoRedirector> shell;
};

class TraceRecorder {
 public:
  TraceRecorder();
  ~TraceRecorder();
  std::vector<std::string> Texts();
  bool Contains(const std::string& part);
  size_t Count(const std::string& part);

 private:
  std::mutex lock_;
  std::vector<std::string> texts_;
};

// A private executable folder with the fixture scripts under Script/, the
// recording dialog in place, and every port closed afterwards.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& relative) const { return folder_ + "/" + relative; }
  void WriteFile(const std::string& relative, const std::string& content);
  // Runs Script/<name> in mode 1 with the given slot 0-9 contents and
  // returns the text slots as they come back.
  std::vector<std::string> RunScript(const std::string& name, std::vector<std::string> texts = {},
                                     std::vector<int32_t>* numbers = nullptr);
  // One call statement against the fixture's own parameter block.
  int Call(const std::string& text) { return ProcessFunction(text.c_str(), &block_); }
  const char* Slot(int k) const { return block_.texts[k]; }

  std::string folder_;
  RecordingDialog dialog_;
  TraceRecorder traces_;
  ParamBlock block_{};
};

// Two connected pseudo-terminals made by socat; one end is published as
// COM<number> in a private ports folder, the other is the test's far end.
class PtyPair {
 public:
  PtyPair(const std::string& folder, int comNumber);
  ~PtyPair();
  bool Ready() const { return farFd_ >= 0; }
  void Send(const std::string& bytes);
  // Reads until count bytes arrived or the deadline passed.
  std::string Receive(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Reads whatever arrives within the window.
  std::string Drain(std::chrono::milliseconds window);
  // Ends socat, which hangs up both ends.
  void HangUp();
  std::string ToolEnd() const { return toolEnd_; }

 private:
  pid_t socat_ = -1;
  int farFd_ = -1;
  std::string toolEnd_;
};
