/*
 * Settles the folder that the tool's relative paths start from, and builds the settings path,
 * script paths and shell words. ChooseToolHome picks a source, makes it absolute, checks it and
 * then stores it in the global g_szExeFolder. The script path builders return relative paths,
 * after a trial join has shown that the full path fits.
 */
#include "tool/core/dialog/tool_home.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "tool/core/app/app_globals.h"

namespace {

// Room left for "/Quorvex.ini" and the shortest relative paths behind the
// home folder.
constexpr size_t kMaxHomeLength = kMaxToolPath - 32;

bool FitsToolPath(const std::string& relative) {
  std::string joined;
  // The joined path is dropped; what counts is whether the join succeeds.
  return JoinExePath(relative.c_str(), &joined);
}

}  // namespace

bool ChooseToolHome(const char* option, std::string* error) {
  std::string home;
  // An empty option counts as not given, and so does an empty QUORVEX_HOME below.
  if (option != nullptr && *option != '\0') {
    home = option;
  } else if (const char* env = std::getenv("QUORVEX_HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else {
    // InitExeFolder has to run first, because the next line reads the global it prepares.
    InitExeFolder();
    home = g_szExeFolder;
  }
  // Made absolute, so that every path built on it means the same folder
  // whatever the working folder is.
  if (char* absolute = ::realpath(home.c_str(), nullptr)) {
    // When realpath fails, home keeps the text as given and the stat check below decides. On
    // success the buffer belongs to the caller and has to be freed.
    home = absolute;
    std::free(absolute);
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.size() > kMaxHomeLength) {
    *error = "The home folder path is too long (" + std::to_string(home.size()) + " characters, at most " +
             std::to_string(kMaxHomeLength) + "): " + home;
    return false;
  }
  struct stat info {};
  if (::stat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = "The home folder does not exist: " + home;
    return false;
  }
  // The global is written after both checks, so a refused option or QUORVEX_HOME does not replace
  // the folder held before.
  std::snprintf(g_szExeFolder, sizeof g_szExeFolder, "%s", home.c_str());
  return true;
}

std::string UserSettingsFile(const std::string& programName) {
  std::string base;
  // A relative XDG_CONFIG_HOME is passed over, since it would depend on the working folder.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* user = std::getenv("HOME"); user != nullptr && *user != '\0') {
    base = std::string(user) + "/.config";
  } else {
    base = "/tmp";
  }
  return base + "/Quorvex Application/" + programName + ".ini";
}

bool BuildScriptPath(const std::string& model, const std::string& group, const std::string& scriptFile,
                     std::string* path) {
  std::string relative = "Script/" + model + "/" + group + "/" + scriptFile;
  // On failure *path keeps its old value.
  if (!FitsToolPath(relative)) return false;
  *path = relative;
  return true;
}

bool BuildXButtonPath(const std::string& model, const std::string& value, std::string* path) {
  std::string relative = "Script/" + model + "/" + value;
  if (!FitsToolPath(relative)) return false;
  *path = relative;
  return true;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single-quoted shell word cannot hold a quote, so the word is closed, an escaped quote
      // added and the word reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool IsScriptFileName(const std::string& name) {
  // The length test keeps the pointer inside the name; ".qtx" alone passes.
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".qtx") == 0;
}
