// Starts the configuration wizard for its owner window.
#pragma once
#include "tool/gui/wizard_owner.h"

// Runs the wizard's frame and its eight steps modally; on Finish writes the
// result script and starts it through the owner. User-interface thread.
void RunWizard(WizardOwner* owner);
