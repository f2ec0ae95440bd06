// Faults an operator meets in the Quorvex window: how it starts, what its
// lists start, how the console follows, what the MAC field refuses, where
// the keyboard goes. Real clicks and keys through a private X server.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/quorvex/window_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStart = 1016, kModel = 1022, kScript = 1015, kRefresh = 1023, kConsole = 1014, kAutoScroll = 1027,
              kClearOnStart = 1028, kCom = 1042, kSsid = 1046, kUserData5 = 1054, kXScript1 = 1057;

constexpr char kIni[] =
    "[General]\n"
    "StartTitle=Operator Test\n"
    "FieldStatus=1111111111111111111111\n"
    "[XData]\n"
    "Baud=4\n"
    "COM=3\n"
    "[XButton]\n"
    "XButtonText1=Hold\n"
    "XButtonScript1=Test/Hold.qtx\n"
    "XButtonScriptBarCode=Test/Label.qtx\n"
    "UserData5Text=MAC Label\n"
    "UserData6Text=MAC Step\n";

// The console's vertical scroll bar as the window reports it.
struct Scroll {
  int pos = -1, range = 0, thumb = 0;
  bool AtEnd() const { return range > thumb && pos + thumb == range; }
};

Scroll ConsoleScroll(const WindowState& s) {
  Scroll scroll;
  std::istringstream(s.Value("console_scroll")) >> scroll.pos >> scroll.range >> scroll.thumb;
  return scroll;
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct ScreenWindow {
  int w = 0, h = 0, x = 0, y = 0;
};

class OperatorWindow : public QuorvexWindowTest {
 protected:
  void SetUp() override {
    QuorvexWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteHome("Quorvex.ini", kIni);
  }
  static bool Idle(const WindowState& s) { return !s.Running() && s.Value("caption") == "Start Script"; }

  // The windows on the screen that can be seen (the tool's own, its pop-ups,
  // its menus), by id.
  std::map<std::string, ScreenWindow> ViewableWindows() {
    std::map<std::string, ScreenWindow> found;
    std::string tree;
    if (!RunTool({"/usr/bin/xwininfo", "-root", "-children"}, &tree)) return found;
    std::istringstream lines(tree);
    // The children's lines start with their ids; the root's and its parent's
    // (0x0, which would make xwininfo wait for a click) do not.
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string window;
      words >> window;
      if (window.rfind("0x", 0) != 0) continue;
      std::string info;
      if (!RunTool({"/usr/bin/xwininfo", "-id", window}, &info)) continue;
      if (info.find("Map State: IsViewable") == std::string::npos) continue;
      ScreenWindow geometry;
      std::istringstream fields(info);
      for (std::string field; std::getline(fields, field);) {
        std::sscanf(field.c_str(), "  Absolute upper-left X: %d", &geometry.x);
        std::sscanf(field.c_str(), "  Absolute upper-left Y: %d", &geometry.y);
        std::sscanf(field.c_str(), "  Width: %d", &geometry.w);
        std::sscanf(field.c_str(), "  Height: %d", &geometry.h);
      }
      found[window] = geometry;
    }
    return found;
  }
};

TEST_F(OperatorWindow, TheStartUpRunsOnceWithOneCommandShell) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is needed (scripts/setup.sh installs it)";
  const std::string trace = work_ + "/exec.trace";
  launcher_ = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve", "-o", trace};
  // The leak check of a sanitizer build cannot stop the threads of a traced
  // process: it stays off for this one.
  window_env_ = {"ASAN_OPTIONS=detect_leaks=0"};
  StartWindow();
  // The state file is written once the window is shown modally, which is
  // when a second start-up would run.
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Value("banner") == "Operator Test"; }, "idle"));
  Key("Escape");
  ASSERT_TRUE(WaitWindowExit());
  std::ifstream in(trace);
  std::string line;
  int shells = 0;
  while (std::getline(in, line)) shells += line.find("execve(\"/bin/sh\"") != std::string::npos;
  EXPECT_EQ(shells, 1);
}

TEST_F(OperatorWindow, TheDisplaysTakeNoFocusAndRStandsInLineWithTheLists) {
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s); }, "idle"));
  Screenshot("operator_window_start");
  auto onDisplay = [](const WindowState& s) { return s.Value("focus") == "1020" || s.Value("focus") == "1017"; };
  EXPECT_FALSE(onDisplay(State())) << State().Value("focus");
  // Tab through the whole window: the clock and the banner are passed by.
  for (int i = 0; i < 40; ++i) {
    Key("Tab");
    EXPECT_FALSE(onDisplay(State())) << "after " << i + 1 << " tabs";
  }
  WindowState s = State();
  EXPECT_EQ(s.controls.at(kRefresh).h, s.controls.at(kModel).h);
  EXPECT_EQ(s.controls.at(kRefresh).y, s.controls.at(kModel).y);
}

TEST_F(OperatorWindow, AScriptWithItsExtensionInCapitalsRunsAsListed) {
  WriteHome("Script/Ravio800/Basic/Caps.QTX", "UXConsoleText(4, \"caps ran\", 0, 1, 1)\n");
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Text(kScript) == "Caps"; }, "Caps listed"));
  Click(kStart);
  ASSERT_TRUE(
      WaitState([](const WindowState& s) { return Idle(s) && s.Value("last_run_ms") != "-1"; }, "the run ended"));
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.ColourOf("caps ran") == 4; }, "the script's line"));
}

TEST_F(OperatorWindow, ALabelThatIsNotHexadecimalIsRefusedInTheMacField) {
  WriteHome("Script/Ravio800/Test/Label.qtx", "UXMessageText(1, \"label script ran\")\n");
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s); }, "idle"));
  FillField(kUserData5, "GHIJKLMNOPQR");
  Key("Return");
  ASSERT_TRUE(WaitState(
      [](const WindowState& s) {
        return s.Value("banner") == "Read MAC Error(2)" && s.Value("banner_type") == "2" && s.Text(kUserData5).empty();
      },
      "the error banner and an empty MAC field"));
  // A refused label starts no bar-code script.
  EXPECT_EQ(State().Value("last_run_ms"), "-1");
  Screenshot("operator_label_refused");
}

TEST_F(OperatorWindow, DisabledControlsLookDisabledWithTheSampleSkin) {
  WriteHome("Script/Ravio800/Test/Hold.qtx", "UXMessageText(1, \"holding\")\n:Wait\nSleep(600000)\ngoto Wait\n");
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Text(kXScript1) == "Hold"; }, "idle"));
  // Enabled: the skin's dark text.
  EXPECT_TRUE(WaitDarkest(kXScript1, false, 250));
  EXPECT_TRUE(WaitDarkest(kCom, false, 250));
  Click(kXScript1);
  ASSERT_TRUE(WaitState(
      [](const WindowState& s) {
        return s.Running() && s.Value("banner") == "holding" && !s.Enabled(kXScript1) && !s.Enabled(kCom);
      },
      "running, the fields locked"));
  // Locked during the run: dimmed text; Stop stays dark.
  EXPECT_TRUE(WaitDarkest(kXScript1, true, 290));
  EXPECT_TRUE(WaitDarkest(kCom, true, 290));
  EXPECT_TRUE(WaitDarkest(kStart, false, 250));
  Screenshot("operator_running_locked");
  Click(kStart);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Enabled(kXScript1); }, "idle again"));
  EXPECT_TRUE(WaitDarkest(kXScript1, false, 250));
}

TEST_F(OperatorWindow, WithoutAutoScrollNewTextLeavesTheViewWhereItIs) {
  std::string fill;
  for (int i = 0; i < 80; ++i) fill += "UXConsoleText(4, \"line " + std::to_string(i) + "\", 0, 0, 1)\n";
  WriteHome("Script/Ravio800/Basic/Fill.qtx", fill);
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Text(kScript) == "Fill"; }, "idle"));
  Click(kStart);
  ASSERT_TRUE(
      WaitState([](const WindowState& s) { return Idle(s) && Lines(s.console) == 80 && ConsoleScroll(s).AtEnd(); },
                "80 lines, followed to the last"));

  Click(kAutoScroll);
  Click(kClearOnStart);
  // The operator scrolls up to read.
  WindowState before = State();
  const WindowState::Control& console = before.controls.at(kConsole);
  ASSERT_TRUE(RunTool({"/usr/bin/xdotool", "mousemove", std::to_string(console.x + console.w / 2),
                       std::to_string(console.y + console.h / 2), "click", "--repeat", "5", "4"}));
  ASSERT_TRUE(WaitState(
      [](const WindowState& s) {
        Scroll scroll = ConsoleScroll(s);
        return scroll.range > 0 && !scroll.AtEnd();
      },
      "scrolled up"));
  // The wheel scrolls smoothly: wait until the view has come to rest.
  int reading = -2;
  for (int i = 0; i < 50 && reading != ConsoleScroll(State()).pos; ++i) {
    reading = ConsoleScroll(State()).pos;
    std::this_thread::sleep_for(100ms);
  }

  Click(kStart);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && Lines(s.console) == 160; }, "80 lines more"));
  Screenshot("operator_console_not_following");
  Scroll after = ConsoleScroll(State());
  EXPECT_EQ(after.pos, reading) << "range " << after.range << " thumb " << after.thumb;

  // Auto Scroll on again: the next text brings the last line into view.
  Click(kAutoScroll);
  Click(kStart);
  ASSERT_TRUE(
      WaitState([](const WindowState& s) { return Idle(s) && Lines(s.console) == 240 && ConsoleScroll(s).AtEnd(); },
                "followed to the last line again"));
}

TEST_F(OperatorWindow, ALongHistoryEntryKeepsTheDropDownOnTheScreen) {
  if (::access("/usr/bin/xwininfo", X_OK) != 0) GTEST_SKIP() << "xwininfo is needed (scripts/setup.sh installs it)";
  const std::string entry(250, 'w');  // a value is read back up to 255 characters
  const std::string learned = config_home_ + "/Quorvex Application";
  std::filesystem::create_directories(learned);
  std::ofstream(learned + "/quorvex.ini") << "[XSSID]\n0=" << entry << "\n1=LabNet\nLast=" << entry << "\n";
  StartWindow();
  // The field holds the whole entry; only the list shortens it.
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s) && s.Text(kSsid) == entry; }, "idle"));
  std::map<std::string, ScreenWindow> before = ViewableWindows();
  const WindowState::Control ssid = State().controls.at(kSsid);
  ASSERT_TRUE(RunTool({"/usr/bin/xdotool", "mousemove", std::to_string(ssid.x + ssid.w - 10),
                       std::to_string(ssid.y + ssid.h / 2), "click", "1"}));
  // The drop-down is a window of its own that was not on view before.
  ScreenWindow list;
  auto until = std::chrono::steady_clock::now() + 10s;
  for (bool opened = false; !opened && std::chrono::steady_clock::now() < until;) {
    for (const auto& [id, geometry] : ViewableWindows()) {
      if (before.count(id) == 0 && geometry.h > 20) {
        list = geometry;
        opened = true;
      }
    }
  }
  ASSERT_GT(list.w, 0) << "no drop-down list";
  Screenshot("operator_long_history_entry");
  // Narrower than the screen (the toolkit would stretch it to the screen's
  // whole width), and on it.
  EXPECT_LT(list.w, 1280);
  EXPECT_GE(list.x, 0);
  EXPECT_LE(list.x + list.w, 1280);

  // Choosing the shortened entry puts the whole of it into the field.
  Key("Escape");
  FillField(kSsid, "x");
  ASSERT_TRUE(RunTool({"/usr/bin/xdotool", "mousemove", std::to_string(ssid.x + ssid.w - 10),
                       std::to_string(ssid.y + ssid.h / 2), "click", "1"}));
  until = std::chrono::steady_clock::now() + 10s;
  bool reopened = false;
  while (!reopened && std::chrono::steady_clock::now() < until) {
    for (const auto& [id, geometry] : ViewableWindows())
      reopened = reopened || (before.count(id) == 0 && geometry.h > 20);
  }
  ASSERT_TRUE(reopened) << "the drop-down list did not open again";
  ASSERT_TRUE(RunTool(
      {"/usr/bin/xdotool", "mousemove", std::to_string(list.x + 40), std::to_string(list.y + 12), "click", "1"}));
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return s.Text(kSsid) == entry; }, "the whole entry chosen"));
}

}  // namespace
