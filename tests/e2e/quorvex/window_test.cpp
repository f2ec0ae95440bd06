// The Quorvex window as an operator uses it: real clicks and keys through the
// X server, the virtual module answering on COM3.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/quorvex/window_fixture.h"

namespace {

using namespace std::chrono_literals;

// Control ids of the dialog.
constexpr int kExit = 1, kStart = 1016, kModel = 1022, kScript = 1015, kCom = 1042, kBaud = 1043, kSsid = 1046,
              kUserData1 = 1049, kUserData5 = 1054, kUserData6 = 1055, kXScript1 = 1057;

// The text ends inside [XButton], so a test can append further button keys without a header.
// Hold.qtx belongs to the first X-button, and Label.qtx runs when Return is pressed in the label
// field.
constexpr char kIni[] =
    "[General]\n"
    "StartTitle=Window Test\n"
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

// Two round trips with the module and a wait of more than a second between.
constexpr char kRunScript[] =
    "SerialPortOpen(@COM, @BAUD, 0)\n"
    "SerialStartMonitor(@COM)\n"
    "SerialClearBuffer(@COM)\n"
    "SerialSendString(@COM, \"AT\", 2)\n"
    "ifFALSE SerialFindString(@COM, \"[OK]\", \"\", 40, 250)\n"
    "goto Fail\n"
    "Sleep(1500)\n"
    "SerialClearBuffer(@COM)\n"
    "SerialSendString(@COM, \"AT+MINFO\", 2)\n"
    "ifFALSE SerialFindString(@COM, \"[OK]\", \"\", 40, 250)\n"
    "goto Fail\n"
    "SetTextData(\"2\", \"02:00:ab:00:00:ff\")\n"
    "MACIncrease(\"2\")\n"
    "UXConsoleText(4, \"script done\", 0, 1, 1)\n"
    "goto End\n"
    ":Fail\n"
    "UXConsoleText(2, \"no answer\", 0, 1, 1)\n"
    ":End\n"
    "SerialPortClose(@COM)\n";

// Sleeps ten minutes at a time and then loops, so it ends only when stopped. The banner "holding"
// is set just before the sleep and tells a test that the script has got that far.
constexpr char kHoldScript[] =
    "SerialPortOpen(@COM, @BAUD, 0)\n"
    "UXMessageText(1, \"holding\")\n"
    ":Wait\n"
    "Sleep(600000)\n"
    "goto Wait\n";

// @USERDATA5 is replaced by the field's text, so the banner shows which label the run was given.
constexpr char kLabelScript[] =
    "UXConsoleText(4, \"label @USERDATA5\", 0, 1, 1)\n"
    "UXMessageText(1, \"Label @USERDATA5 accepted\")\n";

class QuorvexWindow : public QuorvexWindowTest {
 protected:
  // The settings must be in place before StartWindow, which each test calls itself after adding
  // its scripts.
  void SetUp() override {
    QuorvexWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteHome("Quorvex.ini", kIni);
  }
  // Running() is false for anything but "1", so the caption is checked as well: it shows that the
  // window has really reported its idle state.
  bool Idle(const WindowState& s) { return !s.Running() && s.Value("caption") == "Start Script"; }
};

TEST_F(QuorvexWindow, StartButtonRunsAScriptAgainstTheModule) {
  WriteHome("Script/Ravio800/Test/Run.qtx", kRunScript);
  StartWindow();
  ASSERT_TRUE(WaitState(
      [&](const WindowState& s) {
        // The script is not picked by the test: the window must have chosen the model and the only
        // test script by itself before Start is clicked.
        return Idle(s) && s.Text(kModel) == "Ravio800" && s.Text(kScript) == "Run" &&
               s.Value("banner") == "Window Test";
      },
      "idle with the script chosen and the start title"));

  Click(kStart);
  ASSERT_TRUE(
      WaitState([](const WindowState& s) { return s.Running() && s.Value("caption") == "Stop Script"; }, "running"));
  WindowState running = State();
  // A run locks the fields, the X-buttons and even Exit. Start stays enabled because the same
  // button now stops the script.
  for (int id : {kModel, kScript, kCom, kBaud, kSsid, kUserData1, kXScript1, kExit}) {
    EXPECT_FALSE(running.Enabled(id)) << id;
  }
  EXPECT_TRUE(running.Enabled(kStart));

  // The script's Sleep(1500) keeps the run going past the first second, so this clock value can be
  // seen while it is still running.
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Running() && s.Value("elapsed") == "00:00:01"; },
                        "one second on the clock"));
  Screenshot("window_running");

  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s); }, "back to idle"));
  // One snapshot serves the checks below. Among them, MACIncrease must carry into the next byte:
  // 02:00:ab:00:00:ff plus one gives 02:00:ab:00:01:00.
  WindowState done = State();
  for (int id : {kModel, kScript, kCom, kBaud, kSsid, kUserData1, kXScript1, kExit})
    EXPECT_TRUE(done.Enabled(id)) << id;
  // The module's answers in the serial colour, line ends as one break each;
  // the script's own line in blue.
  EXPECT_NE(done.console.find("AT\n[OK]\n"), std::string::npos) << done.console;
  // The answer to the second command, sent after the sleep, shows that the port still worked then.
  EXPECT_NE(done.console.find("1.0.4.9/Ravio800 Rev 1.0\n[OK]\n"), std::string::npos) << done.console;
  EXPECT_EQ(done.console.find('\r'), std::string::npos);
  EXPECT_EQ(done.ColourOf("[OK]"), 1);
  EXPECT_EQ(done.ColourOf("script done"), 4);
  // ColourOf gives 0 for text that no run holds, so the script did not take its Fail branch.
  EXPECT_EQ(done.ColourOf("no answer"), 0);
  // The script read and wrote a field through the window's thread.
  EXPECT_EQ(done.Text(1050), "02:00:ab:00:01:00");
  std::string runs;
  for (const auto& run : done.runs) runs += run.second;
  EXPECT_EQ(runs, done.console);  // the window shows exactly the merged runs
  // The screen follows the state a frame later: the fields unlocked, then
  // the picture.
  EXPECT_TRUE(WaitDarkest(kCom, false, 250));
  Screenshot("window_finished");
}

TEST_F(QuorvexWindow, StopDuringALongWaitReturnsToIdle) {
  WriteHome("Script/Ravio800/Test/Hold.qtx", kHoldScript);
  StartWindow();
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s) && s.Text(kScript) == "Hold"; }, "idle"));
  Click(kStart);
  // Waiting for the banner as well as Running makes sure that Stop interrupts the script at its
  // long sleep and not during its start.
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Running() && s.Value("banner") == "holding"; },
                        "the script waits"));
  // The same button, now captioned Stop Script.
  Click(kStart);
  // The ten-minute sleep ends at the stop request; the window is idle again
  // well before it would have.
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s); }, "idle after Stop", 10s));
  EXPECT_TRUE(State().Enabled(kExit));
}

TEST_F(QuorvexWindow, EscClosesARunningWindowAndARestartRestoresFieldsAndHistories) {
  WriteHome("Script/Ravio800/Test/Hold.qtx", kHoldScript);
  StartWindow();
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s); }, "idle"));
  FillField(kSsid, "LabNet");
  FillField(kUserData1, "Operator Kim");
  // The first X-button starts Hold.qtx through its setting, without the Start button.
  Click(kXScript1);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Running() && s.Value("banner") == "holding"; },
                        "the X-button's script waits"));
  // Exit is locked during a run, so Esc is the way to close the window here.
  Key("Escape");
  ASSERT_TRUE(WaitWindowExit());

  const std::string learned = config_home_ + "/Quorvex Application/quorvex.ini";
  struct stat info {};
  ASSERT_EQ(::stat(learned.c_str(), &info), 0);
  // The mask drops the file type bits. 0600 leaves the file, which holds what the operator typed,
  // to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(learned);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[XSSID]\n0=LabNet\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WindowPlacement="), std::string::npos) << text;
  std::ifstream ini(home_ + "/Quorvex.ini");
  std::string settings((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  // kIni spells the key Baud, so the upper-case form can only come from the tool's own save.
  EXPECT_NE(settings.find("BAUD=4"), std::string::npos) << settings;

  // The first process has ended, so its files are complete. The second start uses the same home
  // and configuration folders.
  StartWindow();
  ASSERT_TRUE(WaitState(
      [&](const WindowState& s) {
        // The two typed fields come back from the learned file. COM 3 and 115200 come from the
        // settings, where Baud=4 is an index and not a speed.
        return Idle(s) && s.Text(kSsid) == "LabNet" && s.Text(kUserData1) == "Operator Kim" && s.Text(kCom) == "3" &&
               s.Text(kBaud) == "115200";
      },
      "the fields as they were"));

  // Clear History empties the nine fields and their lists; the next exit
  // saves nothing for them.
  Click(1056);
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return s.Text(kSsid).empty() && s.Text(kCom).empty(); },
                        "the fields emptied"));
  Click(kExit);
  ASSERT_TRUE(WaitWindowExit());
  // A new stream is needed: the first one was read to its end, before the second session saved.
  std::ifstream after(learned);
  std::string cleared((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
  EXPECT_EQ(cleared.find("LabNet"), std::string::npos) << cleared;
  EXPECT_EQ(cleared.find("Operator Kim"), std::string::npos) << cleared;
}

TEST_F(QuorvexWindow, AScriptWaitsForItsMessageBoxToBeClosed) {
  WriteHome("Script/Ravio800/Test/Ask.qtx",
            "MessageBox(\"Insert the next module\")\nUXMessageText(1, \"after the box\")\n");
  StartWindow();
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s) && s.Text(kScript) == "Ask"; }, "idle"));
  Click(kStart);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Running(); }, "running"));
  // The box is a window of its own; the script waits on it.
  std::string ids;
  // The main window and the box share this title. With fewer than two ids the list is cleared,
  // which keeps the loop going; otherwise the main window alone would end it.
  for (int i = 0; i < 500 && ids.empty(); ++i) {
    RunTool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^quorvex$"}, &ids);
    if (std::count(ids.begin(), ids.end(), '\n') < 2) ids.clear();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(ids.empty()) << "no message box";
  Screenshot("window_message_box");
  EXPECT_TRUE(State().Running());
  // The line after MessageBox must not have run while the box is still open.
  EXPECT_NE(State().Value("banner"), "after the box");
  // Goes to the box, which has the keyboard, and closes it.
  Key("Return");
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s) && s.Value("banner") == "after the box"; },
                        "the script went on"));
}

TEST_F(QuorvexWindow, BarCodeLabelPassesAndARepeatIsCaught) {
  WriteHome("Script/Ravio800/Test/Label.qtx", kLabelScript);
  StartWindow();
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s); }, "idle"));

  // No step yet: the first label is only recorded, and its script runs.
  FillField(kUserData5, "0011223344aa");
  // Return in the label field starts the bar code script. The twelve digits typed come back
  // grouped by colons, in the field as well as in the banner.
  Key("Return");
  ASSERT_TRUE(WaitState(
      [&](const WindowState& s) {
        return Idle(s) && s.Value("banner") == "Label 00:11:22:33:44:aa accepted" &&
               s.Text(kUserData5) == "00:11:22:33:44:aa";
      },
      "the first label accepted"));

  // With a step of 1 the label is compared with the one before it: aa after aa is refused, while
  // AB after aa, one higher, passes below.
  FillField(kUserData6, "1");
  FillField(kUserData5, "0011223344aa");
  Key("Return");
  ASSERT_TRUE(WaitState(
      [](const WindowState& s) {
        // The field is emptied together with the error, ready for the next label.
        return s.Value("banner") == "Read MAC Error(2)" && s.Value("banner_type") == "2" && s.Text(kUserData5).empty();
      },
      "the repeat caught"));
  Screenshot("window_barcode_error");
  // The repeated label started nothing.
  WindowState caught = State();
  EXPECT_FALSE(caught.Running());
  EXPECT_EQ(caught.console.find("label 00:11:22:33:44:aa\n\nlabel"), std::string::npos);

  // The refused repeat must not block the next label. Its upper-case digits are kept as typed.
  FillField(kUserData5, "0011223344AB");
  Key("Return");
  ASSERT_TRUE(WaitState(
      [&](const WindowState& s) { return Idle(s) && s.Value("banner") == "Label 00:11:22:33:44:AB accepted"; },
      "the next label accepted"));
}

}  // namespace

namespace {

// Uses the base fixture, so kIni is not written. The settings file that may come with the sample
// tree is removed as well, which is no error if there is none.
TEST_F(QuorvexWindowTest, WithoutASettingsFileEveryGovernedControlIsOff) {
  std::filesystem::remove(home_ + "/Quorvex.ini");
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Value("caption") == "Start Script"; }, "idle"));
  WindowState s = State();
  // The tests above find these controls enabled when idle, with FieldStatus set. Without the file
  // only Exit is left to end the program.
  for (int id : {kStart, kModel, kScript, kCom, kBaud, kSsid, kUserData1, kUserData5, kXScript1}) {
    EXPECT_FALSE(s.Enabled(id)) << id;
  }
  EXPECT_TRUE(s.Enabled(kExit));
  // The speed shown when no Baud index is stored.
  EXPECT_EQ(s.Text(kBaud), "9600");
  EXPECT_EQ(s.Text(kXScript1), "");
  EXPECT_EQ(s.Value("banner"), "");
  Click(kExit);
  ASSERT_TRUE(WaitWindowExit());
  // The Baud index written at exit makes a settings file, which may later
  // hold a passphrase: only its owner may read it.
  struct stat info {};
  ASSERT_EQ(::stat((home_ + "/Quorvex.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(QuorvexWindow, WizardButtonOpensTheWizard) {
  // Appended keys land in kIni's last section, [XButton]. The second button has id 1058.
  WriteHome("Quorvex.ini", std::string(kIni) + "XButtonText2=Wizard\nXButtonScript2=@StartWizard\n");
  StartWindow();
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s) && s.Text(1058) == "Wizard"; }, "idle"));
  Click(1058);
  // The wizard writes its own state beside the window's; Cancel ends it.
  const std::string window = state_file_;
  // State() and WaitState() read the file named here, so from now on they see the wizard. The main
  // window's name must be put back before its state is waited for again.
  state_file_ = window + ".wizard";
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Value("open") == "1" && s.Value("page") == "139"; },
                        "the wizard's first step"));
  Click(1085);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Value("open") == "0"; }, "the wizard ended"));
  state_file_ = window;
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s) && s.Enabled(1060); }, "idle again"));
  // -1 stands until a first run has finished, so opening and cancelling the wizard did not count
  // as a run.
  EXPECT_EQ(State().Value("last_run_ms"), "-1");  // no script ran

  // An X-button without a script starts a run that ends at once.
  Click(1060);
  // Such a run can be over before any state shows it as running, so the changed run time is the
  // proof that it took place.
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s) && s.Value("last_run_ms") != "-1"; },
                        "a run that ended at once", 10s));
}

TEST_F(QuorvexWindow, ResizingGrowsTheConsoleAndMovesTheControlsDown) {
  StartWindow();
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return Idle(s); }, "idle"));
  WindowState before = State();
  const auto& window = before.values.at("window");
  int x = 0, y = 0, w = 0, h = 0;
  // The size comes from the state, so the test does not depend on the window's default size.
  ASSERT_EQ(std::sscanf(window.c_str(), "%d %d %d %d", &x, &y, &w, &h), 4);
  ResizeWindow(w + 200, h + 150);
  // All 150 extra pixels of height must go to the console. Waiting for this also makes sure that
  // the new layout is done before the second snapshot.
  ASSERT_TRUE(WaitState([&](const WindowState& s) { return s.controls.at(1014).h == before.controls.at(1014).h + 150; },
                        "a taller console"));
  WindowState after = State();
  EXPECT_EQ(after.controls.at(1014).w, before.controls.at(1014).w + 200);
  EXPECT_EQ(after.controls.at(1014).x, before.controls.at(1014).x);
  EXPECT_EQ(after.controls.at(1014).y, before.controls.at(1014).y);
  // Below the console: the same distance to the left and bottom edges.
  for (int id : {kStart, kModel, kUserData5, kExit}) {
    // For example, a button at y 500 must be at 650 afterwards, with x and width as before.
    EXPECT_EQ(after.controls.at(id).x, before.controls.at(id).x) << id;
    EXPECT_EQ(after.controls.at(id).y, before.controls.at(id).y + 150) << id;
    EXPECT_EQ(after.controls.at(id).w, before.controls.at(id).w) << id;
  }
  // The banner and the clock stay where they are.
  for (int id : {1017, 1020}) {
    EXPECT_EQ(after.controls.at(id).x, before.controls.at(id).x) << id;
    EXPECT_EQ(after.controls.at(id).y, before.controls.at(id).y) << id;
    // The banner does not take up the 200 extra pixels of width; those go to the console.
    EXPECT_EQ(after.controls.at(id).w, before.controls.at(id).w) << id;
  }
}

}  // namespace
