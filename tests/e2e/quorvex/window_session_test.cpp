// What the Quorvex window keeps from one session to the next: its placement,
// brought back into sight, and the learned values however the session ends.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/e2e/quorvex/window_fixture.h"

namespace {

// Id 1060 is the third X-button, which is why the wizard test sets XButtonText3 and
// XButtonScript3.
constexpr int kStart = 1016, kScript = 1015, kSsid = 1046, kWizardButton = 1060;
constexpr int kScreenWidth = 1280, kScreenHeight = 1024;  // the fixture's X screen

// Lower-case Baud matters: the tool writes the key back as BAUD, and find() is case-sensitive, so
// a later BAUD=4 proves that the file was rewritten.
constexpr char kIni[] =
    "[General]\n"
    "FieldStatus=1111111111111111111111\n"
    "[XData]\n"
    "Baud=4\n";

class QuorvexSession : public QuorvexWindowTest {
 protected:
  // A skip or fatal failure in the base only returns from the base, so it is checked here before
  // the home folder is used.
  void SetUp() override {
    QuorvexWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteHome("Quorvex.ini", kIni);
  }
  std::string LearnedFile() const { return config_home_ + "/Quorvex Application/quorvex.ini"; }
  std::string ReadLearned() const {
    std::ifstream in(LearnedFile());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Waits until the tool shows count windows of its own.
  bool WaitForWindows(long count) {
    // The tool prints one id per line, so newlines count windows. 500 tries with 20 ms between
    // them allow at least ten seconds.
    for (int i = 0; i < 500; ++i) {
      std::string ids;
      RunTool({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(window_->pid())}, &ids);
      if (std::count(ids.begin(), ids.end(), '\n') >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // False unless all four numbers parse, so a state without a placement keeps a wait going.
  static bool Window(const WindowState& s, int* x, int* y, int* w, int* h) {
    return std::sscanf(s.Value("window").c_str(), "%d %d %d %d", x, y, w, h) == 4;
  }
};

TEST_F(QuorvexSession, APlacementOffEveryScreenIsBroughtBackIntoSight) {
  std::filesystem::create_directories(config_home_ + "/Quorvex Application");
  // The temporary stream closes at the end of this statement, so the placement is on disk before
  // the window starts.
  std::ofstream(LearnedFile()) << "[CQuorvexDlg]\nWindowPlacement=3000 3000 820 640 0\n";
  StartWindow();
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Window(s, &x, &y, &w, &h) && w > 0; }, "a window"));
  Screenshot("session_placement_restored");
  // Wholly on the screen, in the corner nearest to where it was saved.
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + w, kScreenWidth);
  EXPECT_LE(y + h, kScreenHeight);
  // At 820 x 640 the window fits with x up to 460 and y up to 384. The bounds of 320 and 128
  // therefore reject a window simply reset to the top left corner.
  EXPECT_GT(x, kScreenWidth / 4);
  EXPECT_GT(y, kScreenHeight / 8);
}

TEST_F(QuorvexSession, SigtermSavesTheRunsHistoriesAndPlacementAsExitDoes) {
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Value("caption") == "Start Script"; }, "idle"));
  FillField(kSsid, "LabNet");
  int x = 0, y = 0, w = 0, h = 0;
  // The position is taken before the resize and expected again in the saved placement: growing the
  // window must leave its top left corner where it was.
  ASSERT_TRUE(Window(State(), &x, &y, &w, &h));
  ResizeWindow(w + 120, h + 80);
  ASSERT_TRUE(WaitState(
      [&](const WindowState& s) {
        int nx = 0, ny = 0, nw = 0, nh = 0;
        return Window(s, &nx, &ny, &nw, &nh) && nw == w + 120 && nh == h + 80;
      },
      "the resized window"));

  // Sent only after the state reports the new size; an earlier signal could save the old one.
  window_->send_signal(SIGTERM);
  ASSERT_TRUE(WaitWindowExit());
  const std::string learned = ReadLearned();
  EXPECT_NE(learned.find("[XSSID]\n0=LabNet\n"), std::string::npos) << learned;
  char placement[80];
  std::snprintf(placement, sizeof placement, "WindowPlacement=%d %d %d %d 0\n", x, y, w + 120, h + 80);
  EXPECT_NE(learned.find(placement), std::string::npos) << learned;
  std::ifstream ini(home_ + "/Quorvex.ini");
  std::string settings((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  // The settings file must be saved too, not just the learned values.
  EXPECT_NE(settings.find("BAUD=4"), std::string::npos) << settings;
}

// A logout while a script waits on its message box: the box must not keep
// the program alive, and the session is saved all the same.
TEST_F(QuorvexSession, SigtermEndsTheToolEvenAboveAScriptsMessageBox) {
  WriteHome("Script/Ravio800/Test/Ask.qtx", "MessageBox(\"Insert the next module\")\n");
  StartWindow();
  ASSERT_TRUE(
      WaitState([](const WindowState& s) { return s.Value("caption") == "Start Script" && s.Text(kScript) == "Ask"; },
                "idle with the script chosen"));
  FillField(kSsid, "BoxNet");
  Click(kStart);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Running(); }, "running"));
  // Running alone does not show that the box is up. The second window, beside the main one, does,
  // so the signal arrives while the script is waiting.
  ASSERT_TRUE(WaitForWindows(2)) << "no message box";
  Screenshot("session_message_box_before_sigterm");

  window_->send_signal(SIGTERM);
  ASSERT_TRUE(WaitWindowExit());
  const std::string learned = ReadLearned();
  EXPECT_NE(learned.find("[XSSID]\n0=BoxNet\n"), std::string::npos) << learned;
}

TEST_F(QuorvexSession, SigtermEndsTheToolWhileTheWizardIsOpen) {
  // kIni ends inside [XData], so the section header has to come before the button keys.
  WriteHome("Quorvex.ini", std::string(kIni) + "[XButton]\nXButtonText3=Wizard\nXButtonScript3=@StartWizard\n");
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Value("caption") == "Start Script"; }, "idle"));
  FillField(kSsid, "WizNet");
  Click(kWizardButton);
  // The main window and the wizard make two.
  ASSERT_TRUE(WaitForWindows(2)) << "no wizard";
  Screenshot("session_wizard_before_sigterm");

  window_->send_signal(SIGTERM);
  ASSERT_TRUE(WaitWindowExit());
  EXPECT_NE(ReadLearned().find("[XSSID]\n0=WizNet\n"), std::string::npos) << ReadLearned();
}

}  // namespace
