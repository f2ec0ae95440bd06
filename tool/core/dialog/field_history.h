// The recent texts of a dialog field, newest first, kept as numbered values
// of one section of a settings store.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Named values in sections. An empty value counts as absent; deleting a value
// writes it empty.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::string Read(const std::string& section, const std::string& name) = 0;
  virtual void Write(const std::string& section, const std::string& name, const std::string& value) = 0;
  void Delete(const std::string& section, const std::string& name) { Write(section, name, ""); }
};

// A store in an INI file that only its owner may read (it holds Wi-Fi
// passphrases). Section names lose their padding blanks, which the file
// format would not keep. Each write replaces the file in one step, and only
// a value that changes is written. Every text comes back as it was written:
// one that the format cannot hold as it is (line breaks, blanks at its ends)
// is stored in double quotes with its backslashes and line breaks escaped.

class IniSettingsStore : public SettingsStore {
 public:
  explicit IniSettingsStore(std::string file) : file_(std::move(file)) {}
  std::string Read(const std::string& section, const std::string& name) override;
  void Write(const std::string& section, const std::string& name, const std::string& value) override;
  const std::string& File() const { return file_; }

 private:
  std::string file_;
};

// A text as an INI value and back. A stored value in double quotes is read
// with its escapes (\\, \n, \r, \t), one in single quotes without them, any
// other as it stands, as values written before the escapes were.
std::string EncodeSettingText(const std::string& text);
std::string DecodeSettingText(const std::string& stored);

// An entry as the drop-down list shows it: at most maxChars characters (a
// UTF-8 sequence is never cut), a longer one ending in "..." so that the list
// stays narrower than the screen. The field itself takes the whole entry.
std::string ShownEntry(const std::string& entry, size_t maxChars);

class FieldHistory {
 public:
  static constexpr size_t kMaxEntries = 10;
  static constexpr int kMaxValueNumber = 999;

  // Reads the section's list under the prefix and returns the saved current
  // text (empty when none). An empty section loads nothing.
  std::string Load(SettingsStore& store, const std::string& section, const std::string& prefix);
  // Blanks (only ' ') trimmed from both ends, the text (unless nothing is
  // left) becomes entry 0, an entry equal
  // to it without regard to case goes, and the list keeps kMaxEntries.
  void Add(const std::string& text);
  // Writes the list (the non-empty current text first becomes entry 0),
  // deletes older numbered values behind it and writes the current text.
  void Save(SettingsStore& store, const std::string& current);
  // Empties the list and deletes the numbered values up to the first gap and
  // the current-text value.
  void Clear(SettingsStore& store);

  const std::vector<std::string>& Entries() const { return entries_; }
  // Index of the entry equal to text without regard to case, or -1.
  int Find(const std::string& text) const;
  const std::string& Section() const { return section_; }

 private:
  std::string ValueName(int number) const { return prefix_ + std::to_string(number); }
  std::string CurrentName() const { return prefix_.empty() ? "Last" : prefix_; }
  void DeleteFrom(SettingsStore& store, int first);

  std::string section_;
  std::string prefix_;
  std::vector<std::string> entries_;
};

// Creates the file empty with mode 0600 (its folder with 0700) when it does
// not exist yet, so that whatever is written there later stays private.
bool EnsurePrivateFile(const std::string& path);
