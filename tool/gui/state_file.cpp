#include "tool/gui/state_file.h"

#include <cstdio>
#include <fstream>

std::string EscapeStateText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

void ReplaceStateFile(const std::string& path, const std::string& state) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << state << "end\n";
  }
  std::rename(temp.c_str(), path.c_str());
}
