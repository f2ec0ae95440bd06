// The contents of the Model, Group, Script and F/W lists.
#pragma once
#include <string>
#include <vector>

// Subfolders of the folder (never "." or ".."); empty when it does not exist.
// Sorted without regard to case when sorted is set, else in the order the
// file system gives them.
std::vector<std::string> ListSubfolders(const std::string& folder, bool sorted);
// The plain files ending in ".qtx" in any letter case, without those four
// characters, sorted without regard to case.
std::vector<std::string> ListScripts(const std::string& folder);
