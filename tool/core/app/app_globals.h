// Process-wide state of the tool that every component leans on.
#pragma once
#include <string>

constexpr int kMaxToolPath = 259;

// Folder of the executable, without a trailing separator: the base of every
// relative path of the tool. Filled by InitExeFolder (tests set it directly).
extern char g_szExeFolder[kMaxToolPath + 1];
// Full path of the settings file beside the executable.
extern char g_szIniFile[kMaxToolPath + 1];

// Fills g_szExeFolder from the running executable.
void InitExeFolder();
// Derives g_szIniFile from g_szExeFolder and sets up what every thread relies
// on (a write to a closed pipe or socket must fail, not end the process).
void AppGlobalInit();

// Joins the executable's folder and a relative path written the Windows way
// or the POSIX way (backslashes become slashes). Returns false when the joined
// path would exceed kMaxToolPath characters.
bool JoinExePath(const char* relative, std::string* joined);
