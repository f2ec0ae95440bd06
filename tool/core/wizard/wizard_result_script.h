// The wizard's result: its command lines turned into a script of the tool by
// the four templates of the "Wizard" folder (start, one part per ordinary
// line, one per baud change, end).
#pragma once
#include <string>

// Template names in the home folder's "Wizard" folder.
constexpr const char* kWizardTemplateStart = "Wizard/WizardTypeStart.qtp";
constexpr const char* kWizardTemplateA = "Wizard/WizardTypeA.qtp";
constexpr const char* kWizardTemplateB = "Wizard/WizardTypeB.qtp";
constexpr const char* kWizardTemplateEnd = "Wizard/WizardTypeEnd.qtp";

// The script text for the command lines, from the four template texts.
std::string ExpandWizardScript(const std::string& start, const std::string& typeA, const std::string& typeB,
                               const std::string& end, const std::string& commands);

// Reads the templates from the home folder and writes the script to the
// output path, private to the user (it may hold keys). The file is replaced
// in one step: on any failure (a template missing, the folder not writable)
// nothing is written, an earlier file stays as it was, and the result is
// false with the reason in *error.
bool WriteWizardResultScript(const std::string& outputPath, const std::string& commands, std::string* error = nullptr);

// A folder of the user's own (mode 0700) for the result script that the
// wizard runs: below $XDG_RUNTIME_DIR when there is one, else beside the
// per-user settings file. "" with the reason in *error when it cannot be made
// safely.
std::string PrivateWizardFolder(std::string* error);

// The path as the engine takes it: relative to the home folder.
std::string PathFromHome(const std::string& absolutePath);
