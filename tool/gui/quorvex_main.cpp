// The Quorvex program: picks its home folder, then runs the main dialog until
// it closes.
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tool/core/app/termination_signal.h"
#include "tool/core/dialog/tool_home.h"
#include "tool/gui/main_dialog.h"
#include "tool/gui/wizard_launcher.h"

namespace {

struct CommandLine {
  const char* home = nullptr;
  std::string stateFile;
  bool ok = true;
};

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc) {
      line.home = argv[++i];
    } else if (std::strcmp(argv[i], "--state-file") == 0 && i + 1 < argc) {
      line.stateFile = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--home DIR] [--state-file FILE]\n", argv[0]);
      line.ok = false;
    }
  }
  return line;
}

// Counts the modal dialogs on screen: the main dialog, and above it a
// script's message box or a file dialog.
class ModalDialogCount : public wxModalDialogHook {
 public:
  ModalDialogCount() { Register(); }
  ~ModalDialogCount() override { Unregister(); }
  int Open() const { return open_; }

 protected:
  int Enter(wxDialog*) override {
    ++open_;
    return wxID_NONE;
  }
  void Exit(wxDialog*) override { --open_; }

 private:
  int open_ = 0;
};

// SIGTERM closes the dialog as Exit does, from whichever loop runs.
class TerminationWatch : public wxEventLoopSourceHandler {
 public:
  TerminationWatch(int fd, QuorvexDialog* dialog) : fd_(fd), dialog_(dialog) {
    source_.reset(wxEventLoopBase::AddSourceForFD(fd, this, wxEVENT_SOURCE_INPUT));
  }
  void OnReadWaiting() override {
    if (!TakeTerminationRequest(fd_)) return;
    if (modal_.Open() <= 1) {
      dialog_->Close();
      return;
    }
    // A dialog above the main one (a script's message box, the wizard with
    // its worker on a port) would hold the process until answered, and its
    // threads may still use the ports: the learned values are saved, and
    // the process ends without tearing down what those threads hold.
    dialog_->SaveSettings();
    std::fflush(nullptr);
    ::_exit(0);
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}

 private:
  int fd_;
  QuorvexDialog* dialog_;
  ModalDialogCount modal_;
  std::unique_ptr<wxEventLoopSource> source_;
};

class QuorvexApp : public wxApp {
 public:
  explicit QuorvexApp(CommandLine line) : line_(std::move(line)) {}

  bool OnInit() override {
    SetAppName("quorvex");
    std::string error;
    if (!ChooseToolHome(line_.home, &error)) {
      std::fprintf(stderr, "quorvex: %s\n", error.c_str());
      wxMessageBox(ToWx(error), "quorvex", wxOK | wxICON_ERROR);
      return false;
    }
    DialogOptions options;
    options.userSettingsFile = UserSettingsFile(options.programName);
    options.stateFile = line_.stateFile;
    options.runWizard = RunWizard;
    auto* dialog = new QuorvexDialog(options);
    std::unique_ptr<TerminationWatch> termination;
    if (int fd = WatchTerminationSignal(); fd >= 0) termination = std::make_unique<TerminationWatch>(fd, dialog);
    dialog->ShowModal();
    termination.reset();
    if (dialog->SafeToDestroy()) dialog->Destroy();
    return true;
  }

 private:
  CommandLine line_;
};

}  // namespace

// The toolkit and its libraries keep caches for the life of the process;
// they are not the tool's leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2\nleak:libgobject-2\nleak:libgio-2\nleak:libfontconfig\n"
         "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libX11\nleak:libatk\nleak:libwx_\n"
         "leak:libpixman\nleak:libgdk_pixbuf\nleak:libepoxy\nleak:libdbus\nleak:libatspi\n";
}

// The toolkit's own threads (font configuration, the GLib workers) are not
// built for the race detector; reports inside them say nothing about the tool.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgio-2.0.so\n"
         "race:libgtk-3.so\nrace:libgdk-3.so\nrace:libpango\nrace:libcairo.so\nrace:libharfbuzz.so\n"
         "race:libatk\nrace:libdbus\nrace:libX11.so\nrace:libxcb.so\nrace:libgdk_pixbuf\n"
         "deadlock:libglib-2.0.so\ndeadlock:libgtk-3.so\ndeadlock:libfontconfig.so\n"
         "called_from_lib:libfontconfig.so.1\n";
}

int main(int argc, char** argv) {
  CommandLine line = ParseCommandLine(argc, argv);
  if (!line.ok) return 2;
  wxApp::SetInstance(new QuorvexApp(line));
  int gtkArgc = 1;
  char* gtkArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(gtkArgc, gtkArgv)) {
    std::fprintf(stderr, "quorvex: the window system could not be started\n");
    return 1;
  }
  int status = wxTheApp->CallOnInit() ? 0 : 1;
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}
