/*
 * Runs the Quorvex window on a private X server beside a module harness, so that tests can work it
 * with real clicks and keys. SetUp prepares a scratch directory, the X server and the module.
 * StartWindow then launches the program, which has to happen before the methods that click, type
 * or measure. Control flows out through xdotool and comes back through a state file that the
 * window writes: State parses it, WaitState polls it, and the input methods take their screen
 * coordinates from it. TearDown takes it all down and keeps the scratch directory of a failed
 * test.
 */
#include "tests/e2e/quorvex/window_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Undoes the escapes of the state file, which keep a value with line breaks on one line. A
// backslash before n, r or t gives the control character; before another character it gives that
// character, so two backslashes become one. A lone backslash at the end is kept as it is.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

// The rest of the line after n blank-separated words.
std::string After(const std::string& line, int words) {
  // Steps past one blank per word: for "text 1046 Lab Net" and 2 words, at goes from 0 to 5 to 10
  // and leaves "Lab Net". Further blanks belong to the rest and survive. A line with too few
  // blanks gives an empty string.
  size_t at = 0;
  for (int i = 0; i < words && at != std::string::npos; ++i) {
    at = line.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : line.substr(at);
}

bool Executable(const char* path) { return ::access(path, X_OK) == 0; }

}  // namespace

// A key that the state lacks reads the same as one with an empty value.
std::string WindowState::Value(const std::string& key) const {
  auto at = values.find(key);
  return at == values.end() ? "" : at->second;
}

// A control that the state does not list counts as disabled.
bool WindowState::Enabled(int id) const {
  auto at = controls.find(id);
  return at != controls.end() && at->second.enabled;
}

std::string WindowState::Text(int id) const {
  auto at = controls.find(id);
  return at == controls.end() ? "" : at->second.text;
}

// The text must lie within a single run; the first run that contains it decides. 0 means that no
// run does.
int WindowState::ColourOf(const std::string& text) const {
  for (const auto& [colour, run] : runs) {
    if (run.find(text) != std::string::npos) return colour;
  }
  return 0;
}

// GTEST_SKIP and the ASSERT macros return from this function only, so a derived SetUp has to check
// IsSkipped() and HasFatalFailure() before it goes on.
void QuorvexWindowTest::SetUp() {
  if (!Executable("/usr/bin/Xvfb") || !Executable("/usr/bin/xdotool")) {
    GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
  }
  if (ModuleHarness::default_binary().empty()) GTEST_SKIP() << "ravio800-fw was not built";

  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/quorvex-window-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  work_ = pattern;
  home_ = work_ + "/home";
  config_home_ = work_ + "/config";
  state_file_ = work_ + "/state.txt";
  fs::create_directories(work_ + "/elsewhere");
  fs::create_directories(config_home_);
  // Works on a copy, so that a test can change the home without touching the sample.
  fs::copy(QUORVEX_SAMPLE_HOME, home_, fs::copy_options::recursive);
  fs::remove(home_ + "/run-tool.sh");
  // The tests bring their own scripts.
  fs::remove_all(home_ + "/Script");

  // The X server chooses a free display and tells it on the pipe.
  int fds[2];
  // The write end becomes the server's stdout, and "-displayfd 1" sends the display number there.
  // The parent closes its own copy after the spawn; otherwise the read below would not see the end
  // of the pipe if the server died.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  xserver_ = std::make_unique<ChildProcess>();
  ChildSpawn x;
  x.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
  x.stdout_fd = fds[1];
  std::string error;
  ASSERT_TRUE(xserver_->spawn(x, &error)) << error;
  ::close(fds[1]);
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  auto end = std::chrono::steady_clock::now() + 30s;
  // The newline marks the number as complete, since a read may deliver only part of it. Polling in
  // slices of 100 ms keeps the 30 s limit in force while nothing arrives.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (::poll(&wait, 1, 100) <= 0) continue;
    char buffer[32];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
  display_ = ":" + number.substr(0, number.find('\n'));

  module_ = std::make_unique<ModuleHarness>();
  ASSERT_TRUE(module_->start_on_uart());
}

// Also runs after a skipped or broken-off SetUp, hence the checks for members that were never set.
// The window goes first, because it uses both the module's ports and the display.
void QuorvexWindowTest::TearDown() {
  if (window_) StopWindow();
  module_.reset();
  if (xserver_) xserver_->stop();
  if (!work_.empty() && !HasFailure()) fs::remove_all(work_);
}

// Creates missing directories and replaces an existing file. The path must be relative: joining an
// absolute one would drop the home directory.
void QuorvexWindowTest::WriteHome(const std::string& relative, const std::string& content) {
  fs::path path = fs::path(home_) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void QuorvexWindowTest::StartWindow() {
  // A state file left by an earlier window would satisfy the wait at the end before the new window
  // is up.
  fs::remove(state_file_);
  window_ = std::make_unique<ChildProcess>();
  window_log_ = work_ + "/window.log";
  // Appending keeps the output of several starts within one test; stdout and stderr share the
  // file.
  int log = ::open(window_log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ChildSpawn spawn;
  // A launcher such as strace comes first and receives the window program and its options as its
  // own arguments.
  spawn.argv = launcher_;
  for (const char* arg : {QUORVEX_PATH, "--home"}) spawn.argv.push_back(arg);
  spawn.argv.insert(spawn.argv.end(), {home_, "--state-file", state_file_});
  // Runs outside the home directory, so the window has to find its files through "--home" and not
  // through its working directory.
  spawn.working_dir = work_ + "/elsewhere";
  spawn.extra_env = {"DISPLAY=" + display_,
                     "XDG_CONFIG_HOME=" + config_home_,
                     "RAVIO_PORTS=" + module_->ports_dir(),
                     "NO_AT_BRIDGE=1",
                     "GDK_BACKEND=x11",
                     "QUORVEX_TRACE=1"};
  spawn.extra_env.insert(spawn.extra_env.end(), window_env_.begin(), window_env_.end());
  spawn.stdout_fd = log;
  spawn.stderr_fd = log;
  std::string error;
  ASSERT_TRUE(window_->spawn(spawn, &error)) << error;
  ::close(log);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return !s.controls.empty(); }, "the window is up"));
}

::testing::AssertionResult QuorvexWindowTest::WaitWindowExit(std::chrono::milliseconds deadline) {
  // On a timeout window_ stays set, so TearDown still stops the process. After an exit it is
  // cleared, whatever the status was.
  if (!window_->wait_exit(deadline)) return ::testing::AssertionFailure() << "the window did not end";
  int status = window_->wait_status();
  window_.reset();
  if (status != 0) return ::testing::AssertionFailure() << "the window ended with " << describe_wait_status(status);
  return ::testing::AssertionSuccess();
}

void QuorvexWindowTest::StopWindow() {
  window_->stop(10s);
  window_.reset();
}

// A missing or incomplete file gives an empty state, which callers recognise by its empty
// controls.
WindowState QuorvexWindowTest::State() {
  WindowState state;
  std::ifstream in(state_file_, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only a whole file counts (the window replaces it in one step).
  if (text.size() < 4 || text.compare(text.size() - 4, 4, "end\n") != 0) return state;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "control") {
      int id = 0;
      WindowState::Control control;
      int enabled = 0;
      words >> id >> enabled >> control.x >> control.y >> control.w >> control.h;
      control.enabled = enabled == 1;
      // Keeps a text that was read before its "control" line, so the two lines may come in either
      // order.
      control.text = state.controls[id].text;
      state.controls[id] = control;
    } else if (key == "text") {
      int id = 0;
      words >> id;
      // Cut from the raw line, because reading it by words would lose the blanks inside the text.
      state.controls[id].text = Unescape(After(line, 2));
    } else if (key == "run") {
      int colour = 0;
      words >> colour;
      state.runs.emplace_back(colour, Unescape(After(line, 2)));
    } else if (key == "console") {
      state.console = Unescape(After(line, 1));
    } else if (key != "end") {
      // Other keys become plain values: "last_run_ms -1" is stored as "-1" under last_run_ms.
      state.values[key] = Unescape(After(line, 1));
    }
  }
  return state;
}

::testing::AssertionResult QuorvexWindowTest::WaitState(const std::function<bool(const WindowState&)>& pred,
                                                        const std::string& what, std::chrono::milliseconds deadline) {
  // Looks at the state before the clock, so even a deadline of zero gives one look. An empty state
  // never reaches pred. If the window has ended, the wait stops early, but the last state it wrote
  // has been checked by then.
  auto end = std::chrono::steady_clock::now() + deadline;
  WindowState last;
  for (;;) {
    last = State();
    if (!last.controls.empty() && pred(last)) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= end) break;
    if (window_ && !window_->running()) break;
    std::this_thread::sleep_for(20ms);
  }
  std::ifstream log(window_log_);
  std::string tail((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  if (tail.size() > 2000) tail = tail.substr(tail.size() - 2000);
  return ::testing::AssertionFailure() << "not reached: " << what << "\n caption=" << last.Value("caption")
                                       << " running=" << last.Value("running") << " banner=" << last.Value("banner")
                                       << " elapsed=" << last.Value("elapsed") << "\n console=" << last.console
                                       << "\n window log: " << tail;
}

// False if the tool cannot start, takes longer than 30 s or exits with a status other than 0. Its
// output goes through a file that is read after the wait, so a long output cannot block the tool
// on a full pipe.
bool QuorvexWindowTest::RunTool(const std::vector<std::string>& argv, std::string* output) {
  ChildProcess tool;
  ChildSpawn spawn;
  spawn.argv = argv;
  spawn.extra_env = {"DISPLAY=" + display_};
  const std::string out = work_ + "/tool.out";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  spawn.stdout_fd = fd;
  std::string error;
  bool started = tool.spawn(spawn, &error);
  ::close(fd);
  if (!started) return false;
  bool ok = tool.wait_exit(30s) && tool.wait_status() == 0;
  if (output != nullptr) {
    std::ifstream in(out);
    output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return ok;
}

void QuorvexWindowTest::ResizeWindow(int w, int h) {
  std::string ids;
  ASSERT_TRUE(RunTool({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(window_->pid())}, &ids));
  std::istringstream lines(ids);
  std::string id;
  // Takes the first window id that xdotool prints.
  ASSERT_TRUE(static_cast<bool>(lines >> id)) << "no window of the tool";
  ASSERT_TRUE(RunTool({"/usr/bin/xdotool", "windowsize", id, std::to_string(w), std::to_string(h)}));
}

// Clicks the centre of the control as the latest state places it: x 100 and w 80 give 140. It does
// not wait for an effect, so the caller has to.
void QuorvexWindowTest::Click(int id) {
  WindowState state = State();
  auto at = state.controls.find(id);
  ASSERT_NE(at, state.controls.end()) << "no control " << id;
  const WindowState::Control& c = at->second;
  ASSERT_TRUE(RunTool(
      {"/usr/bin/xdotool", "mousemove", std::to_string(c.x + c.w / 2), std::to_string(c.y + c.h / 2), "click", "1"}));
}

void QuorvexWindowTest::TypeText(const std::string& text) {
  ASSERT_TRUE(RunTool({"/usr/bin/xdotool", "type", "--delay", "20", text}));
}

void QuorvexWindowTest::Key(const std::string& keys) { ASSERT_TRUE(RunTool({"/usr/bin/xdotool", "key", keys})); }

::testing::AssertionResult QuorvexWindowTest::ClickUntil(int id, const std::function<bool(const WindowState&)>& done,
                                                         const std::string& what, double across) {
  // Repeats the click if the control moved or changed size before the click took effect. The 30 s
  // cover all attempts together.
  const auto end = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const WindowState before = State();
    auto at = before.controls.find(id);
    if (at == before.controls.end()) return ::testing::AssertionFailure() << "no control " << id;
    const WindowState::Control clicked = at->second;
    // across is the share of the width at which to click: 1.0 / 3 on a control with x 300 and w
    // 150 gives 350.
    if (!RunTool({"/usr/bin/xdotool", "mousemove", std::to_string(clicked.x + static_cast<int>(clicked.w * across)),
                  std::to_string(clicked.y + clicked.h / 2), "click", "1"})) {
      return ::testing::AssertionFailure() << "xdotool failed";
    }
    auto moved = [&](const WindowState& s) {
      auto now = s.controls.find(id);
      return now != s.controls.end() && (now->second.x != clicked.x || now->second.y != clicked.y ||
                                         now->second.w != clicked.w || now->second.h != clicked.h);
    };
    // The click's effect and the move show in the same state when the
    // click came first, so a state that shows only the move means a miss.
    bool finished = false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    auto reached = WaitState(
        [&](const WindowState& s) {
          // Records which of the two conditions ended the wait: an effect returns success, a mere
          // move leads to another click at the new place.
          finished = done(s);
          return finished || moved(s);
        },
        what, std::max(left, std::chrono::milliseconds(0)));
    if (!reached || finished) return reached;
  }
}

void QuorvexWindowTest::FillField(int id, const std::string& text) {
  // The edit box is the left part of a drop-down field.
  ASSERT_TRUE(ClickUntil(
      id, [id](const WindowState& s) { return s.Value("focus") == std::to_string(id); },
      "focus on " + std::to_string(id), 1.0 / 3));
  // Selects and deletes the old text, then waits until the field is empty, so that the typed text
  // cannot mix with what was there.
  Key("ctrl+a");
  Key("BackSpace");
  ASSERT_TRUE(WaitState([id](const WindowState& s) { return s.Text(id).empty(); }, "field emptied"));
  if (!text.empty()) TypeText(text);
  ASSERT_TRUE(WaitState([id, text](const WindowState& s) { return s.Text(id) == text; }, "field holds " + text));
}

// Returns the path of the picture, or an empty string if it could not be taken; the test does not
// fail for that.
std::string QuorvexWindowTest::Screenshot(const std::string& name) {
  fs::create_directories(QUORVEX_SCREENSHOTS);
  std::string path = std::string(QUORVEX_SCREENSHOTS) + "/" + name + ".png";
  if (!Executable("/usr/bin/import")) return "";
  return RunTool({"/usr/bin/import", "-display", display_, "-window", "root", path}) ? path : "";
}

// Gives the smallest sum of red, green and blue within the control, from 0 for black to 765 for
// white; a pixel of 40, 50, 60 counts 150. -1 means that nothing could be measured.
int QuorvexWindowTest::DarkestPixel(int id) {
  WindowState state = State();
  auto at = state.controls.find(id);
  if (at == state.controls.end() || !Executable("/usr/bin/import")) return -1;
  const WindowState::Control& c = at->second;
  const std::string path = work_ + "/pixels.ppm";
  const std::string area =
      std::to_string(c.w) + "x" + std::to_string(c.h) + "+" + std::to_string(c.x) + "+" + std::to_string(c.y);
  if (!RunTool(
          {"/usr/bin/import", "-display", display_, "-window", "root", "-crop", area, "-depth", "8", "ppm:" + path}))
    return -1;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // A single whitespace byte separates the header from the pixels. Skipping more could swallow
  // pixel bytes that look like blanks.
  in.get();
  if (magic != "P6" || max != 255 || w <= 0 || h <= 0) return -1;
  std::string pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, '\0');
  if (!in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()))) return -1;
  int darkest = 3 * 255;
  for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
    int sum = static_cast<unsigned char>(pixels[i]) + static_cast<unsigned char>(pixels[i + 1]) +
              static_cast<unsigned char>(pixels[i + 2]);
    darkest = std::min(darkest, sum);
  }
  return darkest;
}

::testing::AssertionResult QuorvexWindowTest::WaitDarkest(int id, bool lighter, int sum,
                                                          std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  int darkest = -1;
  for (;;) {
    darkest = DarkestPixel(id);
    // A failed measurement of -1 must not pass as dark, hence the first check. Both limits are
    // strict: with a sum of 250, a darkest pixel of exactly 250 satisfies neither direction.
    if (darkest >= 0 && (lighter ? darkest > sum : darkest < sum)) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(50ms);
  }
  return ::testing::AssertionFailure() << "control " << id << ": darkest pixel " << darkest << ", wanted "
                                       << (lighter ? "above " : "below ") << sum;
}
