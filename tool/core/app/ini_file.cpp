/*
 * Reads and rewrites a settings file as a plain list of lines, with no state kept between calls.
 * Reads and writes share one search: ReadLines loads the file and FindKey returns the index of the
 * key's line, or else where the section ends. The read functions parse that line again for its
 * value, with or without quote stripping. IniWriteString changes or adds one entry, keeps the
 * other lines as they were, and replaces the file through a temporary one.
 */
#include "tool/core/app/ini_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "host/regular_file.h"

namespace {

// The carriage return belongs here: ReadLines splits at line feeds only, so in a CR LF file each
// line still ends in one, and trimming keeps it out of names and values.
const char kBlanks[] = " \t\r\n\v\f";

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::vector<std::string> ReadLines(const std::string& file, bool* exists) {
  std::vector<std::string> lines;
  std::ifstream in;
  *exists = open_regular_stream(file, &in, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// "[name]" gives name; anything else is not a section header.
bool SectionHeader(const std::string& line, std::string* name) {
  std::string trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[') return false;
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(trimmed.substr(1, close - 1));
  return true;
}

// Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c". A line whose key is
// empty or starts with a semicolon is no key line.
bool KeyLine(const std::string& line, std::string* key, std::string* value) {
  size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  *key = Trim(line.substr(0, equals));
  if (key->empty() || (*key)[0] == ';') return false;
  *value = Trim(line.substr(equals + 1));
  return true;
}

// Index of the key line, or -1; *section_end is the index after the last line
// of the first matching section (-1 when the section is absent).
long FindKey(const std::vector<std::string>& lines, const char* section, const char* key, long* section_end) {
  *section_end = -1;
  bool inside = false;
  bool seen = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name, k, v;
    if (SectionHeader(lines[i], &name)) {
      if (inside) return -1;  // only the first matching section counts
      inside = !seen && SameName(name, section);
      if (inside) {
        seen = true;
        *section_end = static_cast<long>(i) + 1;
      }
      continue;
    }
    if (!inside) continue;
    // Blank lines do not move the end, so a new key lands right below the section's last text.
    // With "[A]", "x=1", "", "[B]" the end is 2, and the insertion goes before the blank line.
    if (!Trim(lines[i]).empty()) *section_end = static_cast<long>(i) + 1;
    if (KeyLine(lines[i], &k, &v) && SameName(k, key)) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

namespace {

// The trimmed value of the key; false when absent.
bool LookUpRaw(const char* section, const char* key, const std::string& file, std::string* value) {
  bool exists = false;
  std::vector<std::string> lines = ReadLines(file, &exists);
  long section_end = -1;
  long at = FindKey(lines, section, key, &section_end);
  std::string k;
  return at >= 0 && KeyLine(lines[static_cast<size_t>(at)], &k, value);
}

// The value of the key with one pair of quotes stripped; false when absent.
bool LookUp(const char* section, const char* key, const std::string& file, std::string* value) {
  if (!LookUpRaw(section, key, file, value)) return false;
  // Both ends must carry the same quote character; the size check keeps a value that is a single
  // quote from matching itself.
  if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') && value->back() == value->front()) {
    *value = value->substr(1, value->size() - 2);
  }
  return true;
}

}  // namespace

std::string IniReadString(const char* section, const char* key, const char* fallback, const std::string& file) {
  std::string value;
  if (!LookUp(section, key, file, &value)) value = fallback;
  // The cut comes after the quotes are stripped, so they do not count towards the limit.
  if (value.size() > kMaxIniValue) value.resize(kMaxIniValue);
  return value;
}

std::string IniReadRawString(const char* section, const char* key, const std::string& file) {
  std::string value;
  if (!LookUpRaw(section, key, file, &value)) return {};
  return value;
}

int IniReadInt(const char* section, const char* key, int fallback, const std::string& file) {
  std::string value;
  if (!LookUp(section, key, file, &value)) return fallback;
  // The fallback covers an absent key only: "12abc" gives 12, while a key that is present with an
  // empty value gives 0.
  return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

bool IniWriteString(const char* section, const char* key, const char* value, const std::string& file) {
  bool exists = false;
  std::vector<std::string> lines = ReadLines(file, &exists);
  // The first line decides the line ending of added or replaced lines; the others still carry
  // their own carriage return.
  bool crlf = !lines.empty() && !lines[0].empty() && lines[0].back() == '\r';
  std::string eol = crlf ? "\r" : "";
  std::string entry = std::string(key) + "=" + value + eol;
  long section_end = -1;
  long at = FindKey(lines, section, key, &section_end);
  if (at >= 0) {
    lines[static_cast<size_t>(at)] = entry;
  } else if (section_end >= 0) {
    lines.insert(lines.begin() + section_end, entry);
  } else {
    lines.push_back(std::string("[") + section + "]" + eol);
    lines.push_back(entry);
  }

  mode_t mode = 0644;
  struct stat info {};
  if (exists && ::stat(file.c_str(), &info) == 0) mode = info.st_mode & 07777;
  // The temporary file sits in the same folder, because rename can replace the target in one step
  // only within one file system.
  std::string temp = file + ".tmpXXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // mkstemp creates the file for its owner alone, so the old file's permissions, or 0644 for a new
  // one, are set explicitly.
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  // write may accept only part of the text, so the loop continues from the bytes already done.
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  ok = ok && ::fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even after an earlier
  // failure.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(name.data(), file.c_str()) == 0;
  if (!ok) ::unlink(name.data());
  return ok;
}
