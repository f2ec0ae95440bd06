// The contents of the Model, Group, Script and F/W lists.
#pragma once
#include <string>
#include <vector>

// Subfolders of the folder (never "." or ".."); empty when it does not exist.
// Sorted without regard to case when sorted is set, else in the order the
// file system gives them.
std::vector<std::string> ListSubfolders(const std::string& folder, bool sorted);
// A script as the Script list shows it and the file that holds it.
struct ScriptFile {
  std::string shown;  // the file name without its ".qtx", in any letter case
  std::string file;   // the file name as it stands in the folder
  bool operator==(const ScriptFile& other) const { return shown == other.shown && file == other.file; }
};

// The plain files ending in ".qtx" in any letter case, sorted by their shown
// names without regard to case.
std::vector<ScriptFile> ListScripts(const std::string& folder);
