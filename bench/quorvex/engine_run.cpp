// Runs one script with the engine alone, timing the run: the console prints
// and received bytes go to a stand-in window that only counts them.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/core/app/app_globals.h"
#include "tool/core/app/console_print.h"
#include "tool/core/app/main_dialog_link.h"
#include "tool/core/script/script_engine.h"
#include "tool/core/serial/serial_port_table.h"

namespace {

// Questions from the script get no user: message boxes return at once and user data reads back as
// an empty string, so a run never waits for input here.
class CountingDialog : public MainDialogLink {
 public:
  // Counts one per call, whatever the character's value.
  void PostSerialRxChar(int) override { ++received; }
  void ShowBanner(int, const std::string&) override {}
  std::string GetUserDataText(int) override { return {}; }
  void SetUserDataText(int, const std::string&) override {}
  void SetFocusTarget(int) override {}
  void ShowMessageBox(const std::string&) override {}
  // Atomic, so callbacks on other threads can add while main runs the script.
  std::atomic<long long> printed{0};
  std::atomic<long long> received{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOME SCRIPT COM\n", argv[0]);
    return 2;
  }
  std::snprintf(g_szExeFolder, sizeof g_szExeFolder, "%s", argv[1]);
  AppGlobalInit();
  CountingDialog dialog;
  g_pMainDlg.store(&dialog);
  SetConsoleSink([&dialog](std::unique_ptr<ConsoleRecord> record) { dialog.printed += record->text.size(); });
  SetSubstitutionText(kSubstCom, argv[3]);
  SetSubstitutionText(kSubstBaud, "115200");
  // Only RunScriptFile lies between the two clock readings; setup and closing the ports stay out
  // of the figure.
  auto begin = std::chrono::steady_clock::now();
  RunScriptFile(argv[2], kRunModeNoCopyBack, {}, {});
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  CloseAllPortSlots();
  // The sink holds a reference to dialog, a local of main, so it and g_pMainDlg are cleared before
  // dialog goes away.
  SetConsoleSink(nullptr);
  g_pMainDlg.store(nullptr);
  std::printf("%lld %lld\n", static_cast<long long>(ms), dialog.received.load());
  return 0;
}
