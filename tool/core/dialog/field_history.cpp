/*
 * Keeps a dialog field's recent texts in memory and moves them to and from numbered values in a
 * settings store. Load must name a non-empty section before Save or Clear reaches the store; Add
 * changes the list in memory alone. In the INI store, values pass through EncodeSettingText on the
 * way out and DecodeSettingText on the way back, and EnsurePrivateFile runs before a write so that
 * a new file starts with owner-only permissions.
 */
#include "tool/core/dialog/field_history.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool/core/app/ini_file.h"
#include "tool/core/app/line_text.h"

namespace {

std::string TrimSpaces(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// In a pair of quotes of the kind given, or of either kind.
bool Quoted(const std::string& text, const char* kinds = "\"'") {
  // The size test keeps a lone quote character from counting as a pair.
  return text.size() >= 2 && text.front() == text.back() && std::strchr(kinds, text.front()) != nullptr;
}

bool BlankAtAnEnd(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  return !text.empty() && (std::strchr(blanks, text.front()) != nullptr || std::strchr(blanks, text.back()) != nullptr);
}

}  // namespace

std::string EncodeSettingText(const std::string& text) {
  // A text that already has quotes around it is wrapped as well; stored bare, it would lose them
  // in DecodeSettingText.
  if (text.find_first_of("\r\n") == std::string::npos && !BlankAtAnEnd(text) && !Quoted(text)) return text;
  std::string quoted = "\"";
  quoted += EscapeLineText(text);
  return quoted + "\"";
}

std::string DecodeSettingText(const std::string& stored) {
  // Single quotes only ever lost their pair, as the file format reads them.
  if (Quoted(stored, "'")) return stored.substr(1, stored.size() - 2);
  if (!Quoted(stored, "\"")) return stored;
  return UnescapeLineText(stored.substr(1, stored.size() - 2));
}

std::string ShownEntry(const std::string& entry, size_t maxChars) {
  std::vector<size_t> starts;  // where each character begins
  for (size_t i = 0; i < entry.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character.
    if ((static_cast<unsigned char>(entry[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // With maxChars 10, an entry of 12 characters is cut at starts[7]: seven characters and three
  // dots make 10.
  if (starts.size() <= maxChars) return entry;
  // Three characters fewer of the entry leave room for the "...".
  const size_t keep = maxChars >= 3 ? starts[maxChars - 3] : 0;
  return entry.substr(0, keep) + "...";
}

std::string IniSettingsStore::Read(const std::string& section, const std::string& name) {
  std::string text = DecodeSettingText(IniReadRawString(TrimSpaces(section).c_str(), name.c_str(), file_));
  if (text.size() > kMaxIniValue) text.resize(kMaxIniValue);
  return text;
}

void IniSettingsStore::Write(const std::string& section, const std::string& name, const std::string& value) {
  // Deleting a value that already reads as empty also ends here, before the file would be created.
  if (Read(section, name) == value) return;
  // This has to come before the write, so that the value lands in a file that already has its
  // private mode.
  EnsurePrivateFile(file_);
  IniWriteString(TrimSpaces(section).c_str(), name.c_str(), EncodeSettingText(value).c_str(), file_);
}

std::string FieldHistory::Load(SettingsStore& store, const std::string& section, const std::string& prefix) {
  // This return comes before the clear, so the list and section of an earlier Load stay as they
  // were.
  if (section.empty()) return {};
  entries_.clear();
  section_ = section;
  prefix_ = prefix;
  for (int n = 0; entries_.size() < kMaxEntries; ++n) {
    std::string value = store.Read(section_, ValueName(n));
    // The first empty value ends the list, so numbers behind a gap are not loaded.
    if (value.empty()) break;
    entries_.push_back(value);
  }
  return store.Read(section_, CurrentName());
}

int FieldHistory::Find(const std::string& text) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (strcasecmp(entries_[i].c_str(), text.c_str()) == 0) return static_cast<int>(i);
  }
  return -1;
}

void FieldHistory::Add(const std::string& text) {
  std::string entry = TrimSpaces(text);
  if (entry.empty()) return;
  int old = Find(entry);
  // Erasing before inserting moves the entry instead of doubling it, and the newest spelling wins:
  // adding "DEF" to "abc", "def" gives "DEF", "abc".
  if (old >= 0) entries_.erase(entries_.begin() + old);
  entries_.insert(entries_.begin(), entry);
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
}

void FieldHistory::Save(SettingsStore& store, const std::string& current) {
  if (section_.empty()) return;
  // The field shows its text as the list keeps it: without outer blanks.
  const std::string shown = TrimSpaces(current);
  if (!shown.empty()) Add(shown);
  for (size_t i = 0; i < entries_.size(); ++i) store.Write(section_, ValueName(static_cast<int>(i)), entries_[i]);
  // Values numbered past the list would otherwise come back on a later Load. If 12 were stored,
  // Load took ten and numbers 10 and 11 go here.
  DeleteFrom(store, static_cast<int>(entries_.size()));
  store.Write(section_, CurrentName(), shown);
}

void FieldHistory::Clear(SettingsStore& store) {
  entries_.clear();
  if (section_.empty()) return;
  DeleteFrom(store, 0);
  store.Delete(section_, CurrentName());
}

void FieldHistory::DeleteFrom(SettingsStore& store, int first) {
  for (int n = first; n <= kMaxValueNumber; ++n) {
    // Load stops at the same kind of gap, so ending here leaves nothing that it would reach from
    // first onwards.
    if (store.Read(section_, ValueName(n)).empty()) break;
    store.Delete(section_, ValueName(n));
  }
}

bool EnsurePrivateFile(const std::string& path) {
  // Missing folders on the way (the per-user settings folder, perhaps the
  // configuration folder itself) are made private to the user.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    // An existing folder is accepted and keeps its permissions; the mode applies to folders made
    // here.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // O_EXCL joins the existence test and the creation in one step. An existing file is neither
  // opened nor changed, and the EEXIST result below counts as success.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EEXIST;
}
