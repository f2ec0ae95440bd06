/*
 * Writes the state to a neighbouring .tmp file, closes it, then renames it over the old one.
 */
#include "tool/gui/state_file.h"

#include <cstdio>
#include <fstream>

void ReplaceStateFile(const std::string& path, const std::string& state) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << state << "end\n";
  }
  std::rename(temp.c_str(), path.c_str());
}
