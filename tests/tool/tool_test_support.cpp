/*
 * Gives each engine test its own surroundings: a temporary executable folder, cleared engine
 * globals, and recorders that keep console records, traces and dialog calls in memory.
 * ToolTest::SetUp puts the dialog and console sink in place and TearDown takes them away. Engine
 * threads may post while a test is reading, so the recorders guard their lists with a mutex and
 * their accessors return copies. PtyPair acts as a serial cable: socat joins two pseudo-terminals,
 * one published as a COM port and the other driven by the test.
 */
#include "tests/tool/tool_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/com_port.h"
#include "tool/core/app/app_globals.h"
#include "tool/core/app/console_print.h"
#include "tool/core/app/debug_trace.h"
#include "tool/core/functions/wave_player.h"
#include "tool/core/serial/serial_port_table.h"

extern char** environ;

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    // One last look, because the condition may have come true during the final sleep.
    if (std::chrono::steady_clock::now() >= until) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void RecordingDialog::PostConsoleRecord(std::unique_ptr<ConsoleRecord> record) {
  std::lock_guard<std::mutex> hold(lock);
  console.push_back(*record);
}

void RecordingDialog::PostSerialRxChar(int ch) {
  std::lock_guard<std::mutex> hold(lock);
  rxChars += static_cast<char>(ch);
}

void RecordingDialog::ShowBanner(int type, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock);
  banners.emplace_back(type, text);
}

std::string RecordingDialog::GetUserDataText(int field) {
  std::lock_guard<std::mutex> hold(lock);
  // For a field that was never set, operator[] adds an empty entry, so the caller gets an empty
  // text.
  return userData[field];
}

void RecordingDialog::SetUserDataText(int field, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock);
  userData[field] = text;
}

void RecordingDialog::SetFocusTarget(int field) {
  std::lock_guard<std::mutex> hold(lock);
  focusTarget = field;
}

void RecordingDialog::ShowMessageBox(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock);
  messageBoxes.push_back(text);
}

bool RecordingDialog::PlaySoundFile(const std::string& path) {
  // Runs outside the lock, so console posts and other dialog calls from other threads are not held
  // up meanwhile.
  bool played = PlayWaveFile(path);
  std::lock_guard<std::mutex> hold(lock);
  sounds.emplace_back(path, played);
  return played;
}

std::vector<ConsoleRecord> RecordingDialog::ConsoleRecords() {
  std::lock_guard<std::mutex> hold(lock);
  return console;
}

std::string RecordingDialog::ConsoleText() {
  std::lock_guard<std::mutex> hold(lock);
  std::string text;
  for (const ConsoleRecord& record : console) {
    if (record.newlineBefore == 1) text += "\n";
    text += record.text;
    if (record.newlineAfter == 1) text += "\n";
  }
  return text;
}

std::string RecordingDialog::RxChars() {
  std::lock_guard<std::mutex> hold(lock);
  return rxChars;
}

TraceRecorder::TraceRecorder() {
  // The sink captures this, so the destructor must remove it before the list and its mutex go
  // away.
  SetDebugTraceSink([this](const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    texts_.push_back(text);
  });
}

TraceRecorder::~TraceRecorder() { SetDebugTraceSink(nullptr); }

std::vector<std::string> TraceRecorder::Texts() {
  std::lock_guard<std::mutex> hold(lock_);
  return texts_;
}

// Takes no lock itself: Count does, and locking the same std::mutex twice on one thread is not
// allowed.
bool TraceRecorder::Contains(const std::string& part) { return Count(part) > 0; }

size_t TraceRecorder::Count(const std::string& part) {
  std::lock_guard<std::mutex> hold(lock_);
  size_t count = 0;
  for (const std::string& text : texts_) count += text.find(part) != std::string::npos ? 1 : 0;
  return count;
}

void ToolTest::SetUp() {
  // mkdtemp replaces the six X characters in place, so the string must be writable and afterwards
  // holds the real folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  std::filesystem::copy(QUORVEX_TEST_SCRIPTS, folder_ + "/Script", std::filesystem::copy_options::recursive);
  std::snprintf(g_szExeFolder, sizeof g_szExeFolder, "%s", folder_.c_str());
  AppGlobalInit();
  // The globals outlive a test, so whatever the previous one left behind is cleared here.
  std::memset(&g_SubstitutionBuffers, 0, sizeof g_SubstitutionBuffers);
  g_bStopScript = 0;
  g_nHexByteView = 0;
  SetConsoleTrigger(0, "");
  g_pMainDlg = &dialog_;
  SetConsoleSink([this](std::unique_ptr<ConsoleRecord> record) { dialog_.PostConsoleRecord(std::move(record)); });
}

void ToolTest::TearDown() {
  // Ports are closed first, while the sink and the dialog pointer are still set, so anything
  // reported during closing still has a receiver.
  CloseAllPortSlots();
  SetConsoleSink(nullptr);
  g_pMainDlg = nullptr;
  dialog_.shell.reset();
  g_bStopScript = 0;
  // With an error code, remove_all reports a failure instead of throwing out of the teardown.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void ToolTest::WriteFile(const std::string& relative, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete when this
  // returns.
  std::ofstream(Path(relative), std::ios::binary) << content;
}

std::vector<std::string> ToolTest::RunScript(const std::string& name, std::vector<std::string> texts,
                                             std::vector<int32_t>* numbers) {
  // Pads missing texts with empty ones and drops extras, so texts[k] is valid for each slot in the
  // loop.
  texts.resize(kExchangedSlots);
  char buffers[kExchangedSlots][kScriptTextSize];
  TextPointers text_pointers{};
  NumberPointers number_pointers{};
  for (int k = 0; k < kExchangedSlots; ++k) {
    std::snprintf(buffers[k], sizeof buffers[k], "%s", texts[k].c_str());
    text_pointers[k] = buffers[k];
    // These pointers lead into the caller's vector, so number results land there directly; slots
    // past its end keep a null pointer.
    if (numbers != nullptr && k < static_cast<int>(numbers->size())) number_pointers[k] = &(*numbers)[k];
  }
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(RunScriptFile(("Script/" + name).c_str(), 1, number_pointers, text_pointers), kRunScriptResult);
  std::vector<std::string> result;
  for (auto& buffer : buffers) result.emplace_back(buffer);
  return result;
}

// Each early return leaves farFd_ at -1, so a test must check Ready() before it uses the pair.
PtyPair::PtyPair(const std::string& folder, int comNumber) {
  std::string tool = folder + "/pty-tool";
  std::string far = folder + "/pty-far";
  std::string a = "pty,raw,echo=0,link=" + tool;
  std::string b = "pty,raw,echo=0,link=" + far;
  char* argv[] = {const_cast<char*>("socat"), a.data(), b.data(), nullptr};
  if (posix_spawnp(&socat_, "socat", nullptr, nullptr, argv, environ) != 0) return;
  char resolved[PATH_MAX];
  // socat creates its links some time after it starts; realpath succeeds only once a link leads to
  // an existing device.
  if (!WaitUntil([&] { return realpath(tool.c_str(), resolved) && realpath(far.c_str(), resolved); })) return;
  std::filesystem::create_directories(folder + "/ports");
  std::filesystem::create_symlink(tool, folder + "/ports/COM" + std::to_string(comNumber));
  ::setenv("RAVIO_PORTS", (folder + "/ports").c_str(), 1);
  toolEnd_ = tool;
  farFd_ = open_raw_serial(far, 115200);
  // Non-blocking, so a full terminal buffer makes write return, and Send can wait with poll.
  if (farFd_ >= 0) ::fcntl(farFd_, F_SETFL, ::fcntl(farFd_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  if (farFd_ >= 0) ::close(farFd_);
  HangUp();
}

void PtyPair::HangUp() {
  if (socat_ <= 0) return;
  ::kill(socat_, SIGTERM);
  ::waitpid(socat_, nullptr, 0);
  // Makes a second call do nothing, such as the destructor's after an explicit HangUp; the reaped
  // pid may by then belong to another process.
  socat_ = -1;
}

void PtyPair::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may accept only part of the bytes, so done advances by what was taken. When nothing
    // is taken, the loop waits up to 100 ms for room and tries again.
    ssize_t n = ::write(farFd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      pollfd out{farFd_, POLLOUT, 0};
      ::poll(&out, 1, 100);
    }
  }
}

std::string PtyPair::Receive(size_t count, std::chrono::milliseconds deadline) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + deadline;
  while (got.size() < count && std::chrono::steady_clock::now() < until) {
    pollfd in{farFd_, POLLIN, 0};
    if (::poll(&in, 1, 50) <= 0) continue;
    char buffer[4096];
    // Never asks for more than is still missing, so bytes beyond count stay queued for the next
    // Receive or Drain. After the deadline the result may be shorter than count.
    ssize_t n = ::read(farFd_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Keeps listening for the whole window even when bytes have already come, so an empty result means
// that nothing arrived in that time.
std::string PtyPair::Drain(std::chrono::milliseconds window) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < until) {
    pollfd in{farFd_, POLLIN, 0};
    if (::poll(&in, 1, 20) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(farFd_, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}
