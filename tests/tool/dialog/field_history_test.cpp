/*
 * Checks the list of recent texts behind an input field and the ini file that keeps it.
 * FieldHistory loads numbered values and "Last" from a section of a SettingsStore, keeps at most
 * ten texts with the newest first, and writes them back on Save. The first cases use a map as the
 * store to inspect the numbering; the IniStoreTest cases use real files to check modes, escaping
 * and padded section names.
 */
#include "tool/core/dialog/field_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tool/core/app/ini_file.h"

namespace {

// The store as a plain map, so the numbering can be read back directly.
class MapStore : public SettingsStore {
 public:
  std::string Read(const std::string& section, const std::string& name) override {
    auto at = values.find(section + "/" + name);
    return at == values.end() ? "" : at->second;
  }
  // An empty value deletes the entry, so a test can compare the whole map without leftovers of
  // empty values.
  void Write(const std::string& section, const std::string& name, const std::string& value) override {
    if (value.empty()) {
      values.erase(section + "/" + name);
    } else {
      values[section + "/" + name] = value;
    }
  }
  std::map<std::string, std::string> values;
};

// "t3" and the like: a prefix and a number.
std::string Numbered(const char* prefix, int n) { return std::string(prefix).append(std::to_string(n)); }

std::vector<std::string> Texts(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

TEST(FieldHistory, AddKeepsNewestFirstWithoutCaseDuplicatesAndTrimsBlanks) {
  FieldHistory history;
  struct Step {
    const char* add;
    std::vector<std::string> after;
  } steps[] = {
      {"COM3", Texts({"COM3"})},
      {"  lab net \t ", Texts({"lab net \t", "COM3"})},  // blanks go, the tab stays
      {"com3", Texts({"com3", "lab net \t"})},           // replaces the entry of other case
      {"   ", Texts({"com3", "lab net \t"})},            // nothing left to add
  };
  for (const Step& step : steps) {
    // Only spaces are trimmed: "  lab net \\t " loses the space behind the tab but keeps the tab.
    // A text that differs from an entry only in case takes its place at the front, in the new
    // spelling.
    history.Add(step.add);
    EXPECT_EQ(history.Entries(), step.after) << step.add;
  }
  // The search ignores case as well and returns the position in the list, or -1.
  EXPECT_EQ(history.Find("LAB NET \t"), 1);
  EXPECT_EQ(history.Find("other"), -1);
}

TEST(FieldHistory, EleventhTextEvictsTheOldestAndSaveWritesTen) {
  MapStore store;
  FieldHistory history;
  history.Load(store, "XCOM     ", "");
  for (int i = 0; i < 10; ++i) history.Add(Numbered("t", i));
  // Save adds its text before writing. As the eleventh it pushes out t0, so value 0 holds t10 and
  // value 9 holds t1.
  history.Save(store, "t10");
  ASSERT_EQ(history.Entries().size(), 10u);
  EXPECT_EQ(history.Entries().front(), "t10");
  EXPECT_EQ(history.Entries().back(), "t1");
  for (int n = 0; n < 10; ++n) EXPECT_EQ(store.Read("XCOM     ", std::to_string(n)), Numbered("t", 10 - n));
  EXPECT_EQ(store.Read("XCOM     ", "10"), "");
  EXPECT_EQ(store.Read("XCOM     ", "Last"), "t10");

  FieldHistory again;
  // Load returns the "Last" value, apart from filling the list.
  EXPECT_EQ(again.Load(store, "XCOM     ", ""), "t10");
  EXPECT_EQ(again.Entries(), history.Entries());
}

TEST(FieldHistory, PrefixNamesTheValuesAndSaveDeletesOlderOnes) {
  MapStore store;
  for (int n = 0; n < 6; ++n) store.Write("KEY      ", Numbered("Line", n), Numbered("old", n));
  FieldHistory history;
  // The six numbered values are loaded, but no "Last" was stored, so the returned text is empty.
  EXPECT_EQ(history.Load(store, "KEY      ", "Line"), "");
  EXPECT_EQ(history.Entries().size(), 6u);
  // Clear empties both the list and the stored values. Without it the two new texts would join the
  // six old ones.
  history.Clear(store);
  history.Add("a");
  history.Add("b");
  // Saving an empty text adds no entry and leaves no "Last" value.
  history.Save(store, "");
  EXPECT_EQ(store.values, (std::map<std::string, std::string>{{"KEY      /Line0", "b"}, {"KEY      /Line1", "a"}}));

  // Another prefix starts empty; the old values stay.
  FieldHistory other;
  other.Load(store, "KEY      ", "Shift2");
  EXPECT_TRUE(other.Entries().empty());
  EXPECT_EQ(store.values.size(), 2u);
}

TEST(FieldHistory, ClearStopsAtTheFirstGap) {
  MapStore store;
  for (int n : {0, 1, 2, 5}) store.Write("USERDATA1", std::to_string(n), Numbered("v", n));
  store.Write("USERDATA1", "Last", "v1");
  FieldHistory history;
  history.Load(store, "USERDATA1", "");
  // Loading goes up from 0 and ends at the first missing number, so 5 is not reached.
  EXPECT_EQ(history.Entries().size(), 3u);
  history.Clear(store);
  EXPECT_TRUE(history.Entries().empty());
  // Clear ends at the same gap and leaves value 5, but it does remove "Last".
  EXPECT_EQ(store.values, (std::map<std::string, std::string>{{"USERDATA1/5", "v5"}}));
}

TEST(FieldHistory, EmptySectionLoadsAndSavesNothing) {
  MapStore store;
  store.Write("", "0", "x");
  FieldHistory history;
  // With an empty section name nothing is read, although the store holds a value under it, and the
  // later Save writes nothing either.
  EXPECT_EQ(history.Load(store, "", ""), "");
  history.Add("y");
  history.Save(store, "z");
  EXPECT_EQ(store.values.size(), 1u);
}

class IniStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs in parallel from sharing a folder. It is not created
    // here, since one case checks that the store makes it.
    folder_ =
        std::filesystem::temp_directory_path() / ("quorvex-history-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(IniStoreTest, FileAndFolderAreCreatedPrivateAndPaddedSectionsRoundTrip) {
  const std::string file = (folder_ / "config" / "Quorvex Application" / "quorvex.ini").string();
  IniSettingsStore store(file);
  FieldHistory history;
  history.Load(store, "KEY      ", "");
  history.Save(store, "secret passphrase");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 for the file, 0700 for its
  // folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder_ / "config" / "Quorvex Application").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The padded section name is kept in the file without its blanks.
  EXPECT_EQ(IniReadString("KEY", "0", "", file), "secret passphrase");
  FieldHistory again;
  EXPECT_EQ(again.Load(store, "KEY      ", ""), "secret passphrase");
}

TEST_F(IniStoreTest, AnExistingFileKeepsItsMode) {
  std::filesystem::create_directories(folder_);
  const std::string file = (folder_ / "Quorvex.ini").string();
  std::ofstream(file) << "[General]\nStartTitle=Line 3\n";
  ::chmod(file.c_str(), 0640);
  // Succeeds on a file that is already there and leaves its mode alone; 0640 differs from the 0600
  // a new file gets, so a change would show.
  EXPECT_TRUE(EnsurePrivateFile(file));
  IniSettingsStore store(file);
  store.Write("XData", "BAUD", "4");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(IniReadString("General", "StartTitle", "", file), "Line 3");
  // Written as "BAUD" and read as "Baud": value names match without regard to case.
  EXPECT_EQ(IniReadInt("XData", "Baud", 0, file), 4);
}

TEST_F(IniStoreTest, EveryTextComesBackAsSavedAndNoneAddsALineOrASection) {
  const std::string file = (folder_ / "quorvex.ini").string();
  IniSettingsStore store(file);
  // Texts that would break a plain name=value line: line ends, a section header, outer blanks,
  // quotes and backslashes.
  const std::string texts[] = {"two\nlines",   "x\n[USERDATA3]\nLast=INJECTED",
                               "cr\rlf\r\n",   "\ttab first",
                               "blank last ",  "\"in quotes\"",
                               "C:\\new\\dir", "back\\",
                               "a=b; c",       "\"",
                               "plain"};
  for (const std::string& text : texts) {
    store.Write("XSSID    ", "Last", text);
    EXPECT_EQ(store.Read("XSSID    ", "Last"), text);
    // A second store on the same file shows that the text comes back from disk, and the name
    // without padding finds the same section.
    IniSettingsStore reopened(file);
    EXPECT_EQ(reopened.Read("XSSID", "Last"), text);
    // One section, one value line: nothing a text holds becomes structure.
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two line ends are the section header and the one value line, because each round replaces the
    // text of the round before.
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2) << content;
    EXPECT_EQ(IniReadString("USERDATA3", "Last", "", file), "");
  }
  // A plain value of an older file reads as it stands, backslashes included.
  std::ofstream(file) << "[KEY]\n0=C:\\new\n";
  // The store made at the start still reads correctly after the file was rewritten behind it, so
  // it must look at the current content.
  EXPECT_EQ(store.Read("KEY", "0"), "C:\\new");
}

TEST(FieldHistory, LongEntriesAreShownShortenedWithoutCuttingACharacter) {
  struct Case {
    std::string entry;
    size_t max;
    std::string shown;
  } cases[] = {
      {"short", 10, "short"},
      {std::string(10, 'a'), 10, std::string(10, 'a')},
      {std::string(11, 'a'), 10, std::string(7, 'a') + "..."},
      {std::string(300, 'x'), 64, std::string(61, 'x') + "..."},
      // Two-byte characters count as one each and are never split.
      {"caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9", 10, "caf\xC3\xA9 ca..."},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"", 64, ""},
  };
  // The limit includes the three dots: eleven letters with a limit of 10 become seven and "...".
  // Lengths count characters, so five two-byte characters fit a limit of 5.
  for (const Case& c : cases) EXPECT_EQ(ShownEntry(c.entry, c.max), c.shown) << c.entry;
}

}  // namespace
