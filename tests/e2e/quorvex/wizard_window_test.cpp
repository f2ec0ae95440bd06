// The configuration wizard as an engineer walks it: started from an X-button
// of the real window under a private X server, driven by xdotool, against a
// small stand-in for the older module on a pty that records every line.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/e2e/quorvex/window_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Main dialog and wizard control ids.
constexpr int kStart = 1016, kWizardButton = 1060;
constexpr int kBack = 12323, kNext = 12324, kFinish = 12325, kCancel = 1085, kPreview = 1067;
constexpr int kCom = 1087, kFind = 1096, kFindResult = 1116, kScan = 1097, kSsid = 1113, kPassphrase = 1084,
              kStatic = 1070, kAddress = 1072, kMask = 1073, kGateway = 1074, kChangeSerial = 1104, kClient = 1078,
              kDestIp = 1080, kDestPort = 1082;

constexpr char kIni[] =
    "[General]\n"
    "StartTitle=Wizard Test\n"
    "FieldStatus=1111111111111111111111\n"
    "[XData]\n"
    "Baud=4\n"
    "COM=3\n"
    "[XButton]\n"
    "XButtonText3=Wizard\n"
    "XButtonScript3=@StartWizard\n"
    "[Wizard]\n"
    "ForceScript=0\n";

constexpr char kHoldScript[] =
    "UXMessageText(1, \"holding\")\n"
    ":Wait\n"
    "Sleep(600000)\n"
    "goto Wait\n";

// The older module as far as the wizard needs it: it echoes each line,
// identifies itself, lists three networks and accepts every other AT line.
class OlderModule {
 public:
  explicit OlderModule(const std::string& link) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    // Held open, so that the master never sees a hang-up between the tool's
    // opens; raw, so that the line discipline changes nothing.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    fs::create_symlink(name, link);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OlderModule() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool Ready() const { return thread_.joinable(); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  void Serve() {
    std::string pending;
    while (!stop_.load()) {
      pollfd in{master_, POLLIN, 0};
      if (::poll(&in, 1, 50) <= 0) continue;
      char buffer[512];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find_first_of("\r\n")) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty()) Answer(line);
      }
    }
  }
  void Answer(const std::string& line) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
    }
    std::string reply = line + "\r\n";
    if (line == "ATI2") {
      reply += "Ravio600 Rev 2.1\r\n[OK]\r\n";
    } else if (line.rfind("AT+WS", 0) == 0) {
      reply +=
          "00:1d:c9:10:20:31, Guest, 11, INFRA, -70, NONE\r\n"
          "00:1d:c9:10:20:30, LabNet, 6, INFRA, -45, WPA2\r\n"
          "00:1d:c9:10:20:32, Bad\"Net, 1, ADHOC, -60, WEP\r\n"
          "[OK]\r\n";
    } else if (line.rfind("AT", 0) == 0) {
      reply += "[OK]\r\n";
    } else {
      reply += "[ERROR]\r\n";
    }
    (void)!::write(master_, reply.data(), reply.size());
  }

  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

class WizardWindow : public QuorvexWindowTest {
 protected:
  // A click that comes just as the file dialog gives the frame back can
  // miss: clicks id until the wizard has ended (each try waits long enough
  // that a click being handled is never followed by another).
  ::testing::AssertionResult ClickUntilTheWizardEnds(int id) {
    auto ended = [](const WindowState& s) { return s.Value("open") == "0"; };
    for (int i = 0; i < 10 && !ended(State()); ++i) {
      Click(id);
      WaitState(ended, "the wizard ended", 5s);
    }
    return WaitState(ended, "the wizard ended");
  }
  void SetUp() override {
    // The result script goes below the test's own configuration folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr) savedRuntime_ = runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
    QuorvexWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteHome("Quorvex.ini", kIni);
    WriteHome("Script/Ravio800/Test/Hold.qtx", kHoldScript);
    module7_ = std::make_unique<OlderModule>(module_->ports_dir() + "/COM7");
    ASSERT_TRUE(module7_->Ready());
  }
  void TearDown() override {
    QuorvexWindowTest::TearDown();
    module7_.reset();
    if (!savedRuntime_.empty()) ::setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
  }

  // The state file of the main window or of the wizard.
  void ViewWizard(bool wizard) {
    if (mainState_.empty()) mainState_ = state_file_;
    state_file_ = wizard ? mainState_ + ".wizard" : mainState_;
  }
  ::testing::AssertionResult WaitWizard(const std::function<bool(const WindowState&)>& pred, const std::string& what,
                                        std::chrono::milliseconds deadline = 30s) {
    return WaitState([&](const WindowState& s) { return s.Value("open") == "1" && pred(s); }, what, deadline);
  }
  void WaitPage(const std::string& page) {
    ASSERT_TRUE(WaitWizard([&](const WindowState& s) { return s.Value("page") == page; }, "page " + page));
  }
  // Next, then the page that follows.
  void NextTo(const std::string& page) {
    ASSERT_TRUE(WaitWizard([](const WindowState& s) { return s.Enabled(kNext); }, "Next enabled"));
    Click(kNext);
    WaitPage(page);
  }
  // A message box of the wizard with the expected words, closed by Return.
  void ExpectMessage(const std::string& part) {
    ASSERT_TRUE(WaitWizard([&](const WindowState& s) { return s.Value("message").find(part) != std::string::npos; },
                           "a message with: " + part));
    // The box has the keyboard once it is mapped; Return until it is gone.
    for (int i = 0; i < 100 && !State().Value("message").empty(); ++i) {
      Key("Return");
      WaitWizard([](const WindowState& s) { return s.Value("message").empty(); }, "message closed", 300ms);
    }
    ASSERT_TRUE(WaitWizard([](const WindowState& s) { return s.Value("message").empty(); }, "message closed"));
  }
  // A masked field shows only as many stars as it holds characters.
  void FillMasked(int id, const std::string& text) {
    ASSERT_TRUE(ClickUntil(
        id, [id](const WindowState& s) { return s.Value("focus") == std::to_string(id); },
        "focus on the masked field"));
    Key("ctrl+a");
    Key("BackSpace");
    TypeText(text);
    ASSERT_TRUE(WaitState([&](const WindowState& s) { return s.Text(id) == std::string(text.size(), '*'); },
                          "masked field filled"));
  }
  void ClickRow(int row) {
    WindowState s = State();
    std::istringstream rect(s.Value("row_rect_" + std::to_string(row)));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(static_cast<bool>(rect >> x >> y >> w >> h)) << "no row " << row;
    ASSERT_TRUE(
        RunTool({"/usr/bin/xdotool", "mousemove", std::to_string(x + 30), std::to_string(y + h / 2), "click", "1"}));
    ASSERT_TRUE(WaitState([row](const WindowState& st) { return st.Value("selected") == std::to_string(row); },
                          "row selected"));
  }
  std::string ResultFolder() { return config_home_ + "/Quorvex Application/quorvex-wizard"; }

  std::unique_ptr<OlderModule> module7_;
  std::string mainState_;
  std::string savedRuntime_;
};

bool Idle(const WindowState& s) { return !s.Running() && s.Value("caption") == "Start Script"; }

TEST_F(WizardWindow, AllEightStepsConfigureTheOlderModule) {
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Text(1015) == "Hold"; }, "idle"));
  // The installation's folder for the wizard's scripts (made after the lists
  // were filled, where it would come first as a model).
  fs::create_directories(home_ + "/Script/Ravio600/R. WizardResult");

  // A stopped script leaves its stop request behind; the wizard's own runs
  // must not inherit it.
  Click(kStart);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Running() && s.Value("banner") == "holding"; }, "holding"));
  Click(kStart);
  ASSERT_TRUE(WaitState(Idle, "stopped"));

  Click(kWizardButton);
  ViewWizard(true);
  WaitPage("139");
  WindowState first = State();
  EXPECT_FALSE(first.Enabled(kBack));
  EXPECT_TRUE(first.Enabled(kNext));
  EXPECT_FALSE(first.Enabled(kFinish));
  EXPECT_EQ(first.Text(kCom), "3");  // from the main window
  EXPECT_EQ(first.Text(1048), "115200");
  EXPECT_EQ(first.Text(kFindResult), "Not found");

  // Esc and the close box leave the wizard open.
  Key("Escape");
  Key("alt+F4");
  // Next without a found module is refused.
  Click(kNext);
  ExpectMessage("You should find the Ravio Module via serial.");
  EXPECT_EQ(State().Value("page"), "139");

  FillField(kCom, "7");
  Click(kFind);
  ASSERT_TRUE(WaitWizard(
      [](const WindowState& s) {
        return s.Text(kFindResult).find("Ravio600 Rev 2.1") != std::string::npos && s.Enabled(kFind) &&
               s.Enabled(kNext);
      },
      "module found"));
  Screenshot("wizard_step1");
  const std::string answer = State().Text(kFindResult);
  EXPECT_EQ(answer.find("ATI2"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("[OK]"), std::string::npos) << answer;

  NextTo("135");
  ASSERT_TRUE(ClickUntil(
      kScan, [](const WindowState& s) { return !s.Enabled(kScan) || s.Value("rows") == "3"; }, "the scan started"));
  ASSERT_TRUE(WaitWizard([](const WindowState& s) { return s.Value("rows") == "3" && s.Enabled(kScan); }, "scanned"));
  // Sorted by RSSI as text.
  EXPECT_EQ(State().Value("row_0"), "00:1d:c9:10:20:30|LabNet|6|-45|WPA2|INFRA");
  EXPECT_EQ(State().Value("row_1"), "00:1d:c9:10:20:32|Bad\"Net|1|-60|WEP|ADHOC");
  // A click on the RSSI header reverses the order, a second one restores it.
  // Two clicks apart, so that they do not make a double click.
  auto clickRssiHeader = [&](int into) {
    WindowState s = State();
    const WindowState::Control& list = s.controls.at(1114);
    // Columns BSSID, SSID and Chan come first (140, 140 and 56 pixels).
    ASSERT_TRUE(RunTool({"/usr/bin/xdotool", "mousemove", std::to_string(list.x + 140 + 140 + 56 + into),
                         std::to_string(list.y + 12), "click", "1"}));
  };
  clickRssiHeader(10);
  ASSERT_TRUE(WaitWizard([](const WindowState& s) { return s.Value("row_0").find("|Guest|") != std::string::npos; },
                         "RSSI descending"));
  clickRssiHeader(40);
  ASSERT_TRUE(WaitWizard([](const WindowState& s) { return s.Value("row_0").find("|LabNet|") != std::string::npos; },
                         "RSSI ascending again"));
  // A scanned SSID with a double quote is refused with its reason.
  ClickRow(1);
  Click(kNext);
  ExpectMessage("double quote");
  EXPECT_EQ(State().Value("page"), "135");
  ClickRow(0);
  Screenshot("wizard_step2");
  NextTo("136");
  EXPECT_EQ(State().Text(kSsid), "LabNet");
  EXPECT_EQ(State().Text(1105), "None");
  FillMasked(kPassphrase, "pass phrase 1");
  Screenshot("wizard_step3");

  NextTo("137");
  ASSERT_TRUE(ClickUntil(
      kStatic, [](const WindowState& s) { return s.Value("checked_1070") == "1"; }, "static"));
  FillField(kAddress, "10.0.0.5");
  FillField(kMask, "255.255.255.0");
  FillField(kGateway, "10.0.0.1");
  Screenshot("wizard_step4");
  NextTo("140");
  EXPECT_EQ(State().Text(1048), "115200");
  ASSERT_TRUE(ClickUntil(
      kChangeSerial, [](const WindowState& s) { return s.Value("checked_1104") == "1"; }, "change serial"));
  NextTo("145");
  ASSERT_TRUE(ClickUntil(
      kClient, [](const WindowState& s) { return s.Value("checked_1078") == "1"; }, "client"));
  Click(kNext);
  ExpectMessage("Invalid Configuration");
  FillField(kDestIp, "10.0.0.9");
  FillField(kDestPort, "5000");
  Screenshot("wizard_step6");
  NextTo("144");
  NextTo("146");
  WindowState last = State();
  EXPECT_FALSE(last.Enabled(kNext));
  EXPECT_TRUE(last.Enabled(kFinish));
  EXPECT_TRUE(last.Enabled(kBack));
  // The preview hides the passphrase.
  const std::string preview = last.Text(kPreview);
  EXPECT_NE(preview.find("AT+WWPA=*************"), std::string::npos) << preview;
  EXPECT_EQ(preview.find("AT+WWPA=**************"), std::string::npos) << preview;
  EXPECT_EQ(preview.find("pass phrase"), std::string::npos) << preview;
  Screenshot("wizard_step8");

  // Save Script: the user's own copy, with the passphrase, private; ".qtx"
  // is added to a name without it.
  Click(1117);
  std::string ids;
  for (int i = 0; i < 500 && ids.empty(); ++i) {
    RunTool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Save Script$"}, &ids);
    if (ids.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(ids.empty()) << "no file dialog";
  // The dialog opens in the installation's folder for wizard scripts.
  const std::string saved = home_ + "/Script/Ravio600/R. WizardResult/saved-config";
  Key("ctrl+a");
  TypeText("saved-config");
  Screenshot("wizard_save_dialog");
  // Return only while the dialog is up: once it is gone, Return would press
  // Save Script again.
  auto dialogUp = [&] {
    std::string found;
    RunTool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Save Script$"}, &found);
    return !found.empty();
  };
  // Each Return gets time to be handled (a slow build may take seconds), so
  // a second one never reaches the frame's Save Script button.
  for (int i = 0; i < 10 && !fs::exists(saved + ".qtx") && dialogUp(); ++i) {
    Key("Return");
    WaitWizard([&](const WindowState&) { return fs::exists(saved + ".qtx") && !dialogUp(); }, "the script saved", 5s);
  }
  ASSERT_TRUE(WaitWizard([&](const WindowState&) { return fs::exists(saved + ".qtx") && !dialogUp(); },
                         "the script saved and the dialog closed"));
  struct stat savedStat {};
  ASSERT_EQ(::stat((saved + ".qtx").c_str(), &savedStat), 0);
  EXPECT_EQ(savedStat.st_mode & 0777, 0600u);
  std::ifstream savedFile(saved + ".qtx");
  const std::string savedText((std::istreambuf_iterator<char>(savedFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(savedText.find("SerialSendString(@COM, \"AT+WWPA=pass phrase 1\", 2)"), std::string::npos) << savedText;
  EXPECT_NE(savedText.find("SerialPortOpen(@COM, 115200, 0)"), std::string::npos) << savedText;

  ASSERT_TRUE(ClickUntilTheWizardEnds(kFinish));
  ViewWizard(false);
  ASSERT_TRUE(
      WaitState([](const WindowState& s) { return Idle(s) && s.Value("banner") == "Wizard: the module is configured"; },
                "the result script ran", 60s));
  EXPECT_EQ(State().Text(1042), "7");
  EXPECT_EQ(State().Text(1043), "115200");

  const std::vector<std::string> expected = {"AT",
                                             "ATI2",
                                             "AT+WS=,,,100",
                                             "AT+WD",
                                             "AT+WAUTO=0,LabNet",
                                             "AT+WAUTH=0",
                                             "AT+WWPA=pass phrase 1",
                                             "AT+NDHCP=0",
                                             "AT+NSET=10.0.0.5,255.255.255.0,10.0.0.1",
                                             "ATB=115200,8,n,1",
                                             "AT+NAUTO=0,1,10.0.0.9,5000",
                                             "AT+XDUM=1",
                                             "ATA"};
  EXPECT_EQ(module7_->Lines(), expected);

  // The result script was private and is gone after its run.
  struct stat st {};
  ASSERT_EQ(::stat(ResultFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(ResultFolder()));
}

TEST_F(WizardWindow, CancelEndsWithoutAResultAndAStoppedRunDoesNotStopTheSearch) {
  StartWindow();
  ASSERT_TRUE(WaitState(Idle, "idle"));
  Click(kStart);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.Value("banner") == "holding"; }, "holding"));
  Click(kStart);
  ASSERT_TRUE(WaitState(Idle, "stopped"));

  Click(kWizardButton);
  ViewWizard(true);
  WaitPage("139");
  FillField(kCom, "7");
  Click(kFind);
  ASSERT_TRUE(WaitWizard(
      [](const WindowState& s) {
        return s.Text(kFindResult).find("Ravio600") != std::string::npos && s.Enabled(kCancel);
      },
      "module found after a stopped run"));
  // A port without a module: the script's own text, and Next stays refused.
  FillField(kCom, "9");
  Click(kFind);
  ASSERT_TRUE(WaitWizard(
      [](const WindowState& s) { return s.Text(kFindResult) == "The port could not be opened" && s.Enabled(kFind); },
      "no module on COM9"));
  Click(kNext);
  ExpectMessage("You should find the Ravio Module via serial.");

  Click(kCancel);
  ViewWizard(false);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Enabled(kWizardButton); }, "back to idle"));
  ViewWizard(true);
  EXPECT_EQ(State().Value("open"), "0");
  ViewWizard(false);
  EXPECT_EQ(State().Text(1042), "3");  // nothing taken over
  EXPECT_EQ(module7_->Lines(), (std::vector<std::string>{"AT", "ATI2"}));
}

}  // namespace

namespace {

TEST_F(WizardWindow, ForcedStepsRefusedFieldsAndAMissingTemplateStartNothing) {
  std::string ini = kIni;
  ini.replace(ini.find("ForceScript=0"), 13, "ForceScript=1");
  WriteHome("Quorvex.ini", ini);
  fs::remove(home_ + "/Wizard/WizardTypeEnd.qtp");
  StartWindow();
  ASSERT_TRUE(WaitState(Idle, "idle"));
  Click(kWizardButton);
  ViewWizard(true);
  WaitPage("139");
  // Forced: Next passes without a search and takes COM and baud as typed.
  FillField(kCom, "7");
  NextTo("135");
  EXPECT_TRUE(State().Enabled(kBack));
  NextTo("136");  // no row chosen
  EXPECT_EQ(State().Text(kSsid), "");
  EXPECT_EQ(State().Text(1095), "Infrastructure");
  EXPECT_EQ(State().Text(1105), "None");

  FillField(kSsid, "Lab{Net");
  Click(1088);  // Apply
  ExpectMessage("brace");
  Click(kNext);
  ExpectMessage("brace");
  EXPECT_EQ(State().Value("page"), "136");
  FillField(kSsid, "LabNet");
  Click(1088);
  ASSERT_TRUE(
      WaitWizard([](const WindowState& s) { return s.Text(kPreview).find("AT+WAUTO=0,LabNet") != std::string::npos; },
                 "Apply rebuilt the preview"));
  EXPECT_EQ(State().Value("page"), "136");

  Click(kBack);
  WaitPage("135");
  Click(kBack);
  WaitPage("139");
  EXPECT_FALSE(State().Enabled(kBack));
  EXPECT_FALSE(State().Enabled(kFinish));
  for (const char* page : {"135", "136", "137", "140", "145", "144", "146"}) NextTo(page);
  Click(kFinish);

  // The writer failed: a message, and no script runs (never an older one).
  ViewWizard(false);
  std::string ids;
  for (int i = 0; i < 500 && ids.empty(); ++i) {
    RunTool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Ravio Wizard$"}, &ids);
    if (ids.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(ids.empty()) << "no message about the result script";
  Screenshot("wizard_not_started");
  for (int i = 0; i < 50 && !ids.empty(); ++i) {
    Key("Return");
    std::this_thread::sleep_for(100ms);
    RunTool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Ravio Wizard$"}, &ids);
  }
  ASSERT_TRUE(ids.empty()) << "the message stayed";
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Enabled(kWizardButton); }, "idle"));
  EXPECT_EQ(State().Value("last_run_ms"), "-1");
  EXPECT_EQ(State().Text(1042), "3");
  EXPECT_TRUE(module7_->Lines().empty());
  EXPECT_TRUE(!fs::exists(ResultFolder()) || fs::is_empty(ResultFolder()));
}

TEST_F(WizardWindow, SaveScriptMakesNoFolderAndDisabledButtonsLookDisabled) {
  std::string ini = kIni;
  ini.replace(ini.find("ForceScript=0"), 13, "ForceScript=1");
  WriteHome("Quorvex.ini", ini);
  WriteHome("Script/Older.QTX", "UXMessageText(1, \"older\")\n");
  StartWindow();
  ASSERT_TRUE(WaitState(Idle, "idle"));
  Click(kWizardButton);
  ViewWizard(true);
  WaitPage("139");
  // Back and Finish are off on the first step, and look it under the skin.
  ASSERT_TRUE(WaitWizard([](const WindowState& s) { return !s.Enabled(kBack) && !s.Enabled(kFinish); }, "off"));
  EXPECT_TRUE(WaitDarkest(kNext, false, 250));
  EXPECT_TRUE(WaitDarkest(kBack, true, 290));
  EXPECT_TRUE(WaitDarkest(kFinish, true, 290));
  Screenshot("wizard_first_step_buttons");
  for (const char* page : {"135", "136", "137", "140", "145", "144", "146"}) NextTo(page);
  Click(1117);
  auto dialogUp = [&] {
    std::string found;
    RunTool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Save Script$"}, &found);
    return !found.empty();
  };
  ASSERT_TRUE(WaitWizard([&](const WindowState&) { return dialogUp(); }, "the file dialog"));
  // Without the installation's folder the dialog starts in the nearest one
  // above it, Script, and lists Older.QTX there.
  const std::string saved = home_ + "/Script/kept";
  Key("ctrl+a");
  TypeText("kept");
  Screenshot("wizard_save_in_script_folder");
  for (int i = 0; i < 10 && !fs::exists(saved + ".qtx") && dialogUp(); ++i) {
    Key("Return");
    WaitWizard([&](const WindowState&) { return fs::exists(saved + ".qtx") && !dialogUp(); }, "the script saved", 5s);
  }
  ASSERT_TRUE(WaitWizard([&](const WindowState&) { return fs::exists(saved + ".qtx") && !dialogUp(); },
                         "the script saved in Script"));
  // Opening the dialog made no folder: no "Ravio600" joins the Model list.
  EXPECT_FALSE(fs::exists(home_ + "/Script/Ravio600"));
  ASSERT_TRUE(ClickUntilTheWizardEnds(kCancel));
  ViewWizard(false);
  Click(1023);  // R: the lists again
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Text(1022) == "Ravio800"; }, "Ravio800 first"));
}

}  // namespace
