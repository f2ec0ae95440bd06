// Where the tool keeps its files: the home folder (the executable's folder
// unless the user names another), the per-user settings file, and the paths
// built from list texts.
#pragma once
#include <string>

// The home folder from "--home DIR" (option, may be null), else
// $QUORVEX_HOME, else the executable's folder; stored in g_szExeFolder as
// an absolute path without a trailing slash. False with the reason when the folder is too long
// for the tool's path buffers or is not a folder.
bool ChooseToolHome(const char* option, std::string* error);

// The per-user file of learned values (histories, window placement):
// $XDG_CONFIG_HOME (else ~/.config), "Quorvex Application", then the
// program's name with ".ini".
std::string UserSettingsFile(const std::string& programName);

// "Script/<model>/<group>/<scriptFile>" (relative to the home folder), the
// file name as it stands in the folder; false when the joined path would not
// fit the tool's path buffers.
bool BuildScriptPath(const std::string& model, const std::string& group, const std::string& scriptFile,
                     std::string* path);
// "Script/<model>/<value>" for an X-button value; false when too long.
bool BuildXButtonPath(const std::string& model, const std::string& value, std::string* path);

// The text as one word for a POSIX shell: in single quotes, a quote inside
// written as '\''.
std::string ShellQuote(const std::string& text);

// True when the name ends in ".qtx" in any letter case.
bool IsScriptFileName(const std::string& name);
