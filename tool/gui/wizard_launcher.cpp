/*
 * Shows the wizard modally and, if it ends with Finish, writes its commands to a result script and
 * hands that to the owner to start. Only the shared values outlive the dialog and its pages. A
 * failure to write or to address the script ends in a message box instead of a start.
 */
#include "tool/gui/wizard_launcher.h"

#include <unistd.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <string>

#include "tool/core/app/app_globals.h"
#include "tool/core/wizard/wizard_commands.h"
#include "tool/core/wizard/wizard_result_script.h"
#include "tool/gui/history_combo.h"
#include "tool/gui/wizard_frame.h"
#include "tool/gui/wizard_pages.h"

void RunWizard(WizardOwner* owner) {
  WizardShared shared;
  int result = 0;
  {
    // Declared before the steps, so C++ destroys it after them; the teardown in its destructor
    // would come when the pages are already gone, hence the explicit call below.
    WizardDialog frame(owner);
    FindRavioPage step1;
    ApScanPage step2;
    WiFiSecurityPage step3;
    WiFiNetworkPage step4;
    SerialPortPage step5;
    S2WChannelPage step6;
    SaveOptionPage step7;
    SaveScriptPage step8;
    const std::pair<WizardPage*, int> pages[] = {{&step1, 139}, {&step2, 135}, {&step3, 136}, {&step4, 137},
                                                 {&step5, 140}, {&step6, 145}, {&step7, 144}, {&step8, 146}};
    for (const auto& [page, id] : pages) frame.Model().AddPage(page, id);
    frame.ShowFirstPage();
    result = frame.ShowModal();
    shared = frame.Shared();
    frame.TearDown();  // the pages go before the frame
  }
  if (result != kWizardFinish) return;

  std::string error;
  std::string folder = PrivateWizardFolder(&error);
  // One name per process: two tools of the same user never share a file.
  std::string path = folder + "/WizardResult-" + std::to_string(::getpid()) + ".qtx";
  std::string relative = PathFromHome(path);
  std::string joined;
  // An empty folder skips the write, so the path built from it above is not used.
  bool written = !folder.empty() && WriteWizardResultScript(path, shared.m_strCommands, &error);
  // A script the tool could not address later is removed again.
  if (written && !JoinExePath(relative.c_str(), &joined)) {
    std::remove(path.c_str());
    error = "The path of the result script is too long for the tool: " + path;
    written = false;
  }
  if (!written) {
    // Nothing starts: an older result must never run in place of this one.
    wxMessageBox(ToWx("The wizard's script was not started. " + error), kWizardCaption, wxOK | wxICON_ERROR,
                 owner->OwnerWindow());
    return;
  }
  owner->StartWizardResult(shared.m_strCom, shared.m_strBaud, relative, path);
}
