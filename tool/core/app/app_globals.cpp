/*
 * Finds the executable's folder and builds the tool's paths from it. g_szExeFolder must be filled
 * before AppGlobalInit or JoinExePath runs, since both read it as it stands.
 */
#include "tool/core/app/app_globals.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>

char g_szExeFolder[kMaxToolPath + 1];
char g_szIniFile[kMaxToolPath + 1];

void InitExeFolder() {
  char path[kMaxToolPath + 1] = {};
  // readlink writes no terminator; asking for one byte less than the buffer holds leaves room for
  // the one set at path[n].
  ssize_t n = ::readlink("/proc/self/exe", path, kMaxToolPath);
  if (n <= 0) {
    g_szExeFolder[0] = '\0';
    return;
  }
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash != nullptr) *slash = '\0';
  std::snprintf(g_szExeFolder, sizeof g_szExeFolder, "%s", path);
}

void AppGlobalInit() {
  std::string path = std::string(g_szExeFolder) + "/Quorvex.ini";
  std::snprintf(g_szIniFile, sizeof g_szIniFile, "%s", path.c_str());
  std::signal(SIGPIPE, SIG_IGN);
}

bool JoinExePath(const char* relative, std::string* joined) {
  std::string path = g_szExeFolder;
  path += '/';
  path += relative;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.size() > static_cast<size_t>(kMaxToolPath)) return false;
  *joined = std::move(path);
  return true;
}
