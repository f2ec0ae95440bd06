// What the configuration wizard needs of the window that opens it: the COM
// and baud it starts from, the state file of test runs, the bridge for its
// workers, and the start of the script it produced.
#pragma once
#include <wx/window.h>

#include <string>

class UiBridge;

class WizardOwner {
 public:
  virtual ~WizardOwner() = default;

  // The parent of the wizard's frame and of its messages.
  virtual wxWindow* OwnerWindow() = 0;
  // Worker threads hand their ends to the user-interface thread here.
  virtual UiBridge* Bridge() = 0;  // any thread
  // Test runs: where the owner writes its state ("" otherwise).
  virtual const std::string& StateFile() const = 0;
  virtual std::string ComText() const = 0;
  virtual std::string BaudText() const = 0;
  // Sets COM and baud, starts the script (relative to the home folder) and
  // removes removeAfterRun once the run is over, or at once when it could
  // not start.
  virtual void StartWizardResult(const std::string& com, const std::string& baud, const std::string& scriptPath,
                                 const std::string& removeAfterRun) = 0;
};
