/*
 * Reads one folder level and returns the names that a dialog list shows. ListSubfolders and
 * ListScripts each hand ListEntries a filter, then order what it collected. File system errors do
 * not throw: they end the listing or drop the entry concerned.
 */
#include "tool/core/dialog/folder_lists.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "tool/core/dialog/tool_home.h"

namespace {

bool BeforeNoCase(const std::string& a, const std::string& b) {
  int order = strcasecmp(a.c_str(), b.c_str());
  // Names that differ in case alone fall back to byte order, so "ABC" comes before "abc" whatever
  // order the folder gave.
  return order != 0 ? order < 0 : a < b;
}

void SortNoCase(std::vector<std::string>* names) { std::sort(names->begin(), names->end(), BeforeNoCase); }

template <typename Keep>
std::vector<std::string> ListEntries(const std::string& folder, Keep keep) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened yields no names; an error midway ends the loop and keeps the
  // names found so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (keep(*it, name)) names.push_back(name);
  }
  return names;
}

}  // namespace

std::vector<std::string> ListSubfolders(const std::string& folder, bool sorted) {
  std::vector<std::string> names =
      ListEntries(folder, [](const std::filesystem::directory_entry& entry, const std::string&) {
        std::error_code error;
        return entry.is_directory(error);
      });
  if (sorted) SortNoCase(&names);
  return names;
}

std::vector<ScriptFile> ListScripts(const std::string& folder) {
  std::vector<std::string> names =
      ListEntries(folder, [](const std::filesystem::directory_entry& entry, const std::string& name) {
        std::error_code error;
        return entry.is_regular_file(error) && IsScriptFileName(name);
      });
  std::vector<ScriptFile> scripts;
  // IsScriptFileName has ensured at least four characters, so the subtraction cannot wrap:
  // "Test.QTX" is shown as "Test".
  for (const std::string& name : names) scripts.push_back({name.substr(0, name.size() - 4), name});
  std::sort(scripts.begin(), scripts.end(),
            [](const ScriptFile& a, const ScriptFile& b) { return BeforeNoCase(a.shown, b.shown); });
  return scripts;
}
