/*
 * Checks how the tool chooses its home folder, builds and lists script paths, finds the user's
 * settings file, quotes a folder for a shell and reads skin colours. ChooseToolHome leaves its
 * choice in the global g_szExeFolder, which the tests do not restore, so a test that looks at it
 * sets it first. The fixture gives each of its tests an empty folder and removes it afterwards.
 */
#include "tool/core/dialog/tool_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tool/core/app/app_globals.h"
#include "tool/core/dialog/folder_lists.h"
#include "tool/core/dialog/skin_file.h"

namespace {

class ToolHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test runs at the same time out of each other's folder.
    home_ = std::filesystem::temp_directory_path() / ("quorvex-home-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }
  // The environment belongs to the whole process, so a QUORVEX_HOME left set here would steer the
  // next test's choice.
  void TearDown() override {
    std::filesystem::remove_all(home_);
    ::unsetenv("QUORVEX_HOME");
  }
  void Touch(const std::string& relative) {
    std::filesystem::create_directories((home_ / relative).parent_path());
    std::ofstream(home_ / relative) << "x";
  }
  std::filesystem::path home_;
};

TEST_F(ToolHomeTest, OptionBeforeEnvironmentAndTrailingSlashesGo) {
  std::string error;
  ::setenv("QUORVEX_HOME", "/", 1);
  // The environment names another existing folder, so getting home_ back shows that the option
  // wins.
  ASSERT_TRUE(ChooseToolHome((home_.string() + "//").c_str(), &error)) << error;
  EXPECT_EQ(std::string(g_szExeFolder), home_.string());
  // A null option falls back to the environment. The root folder is itself a trailing slash and
  // must not be trimmed to nothing.
  ASSERT_TRUE(ChooseToolHome(nullptr, &error)) << error;
  EXPECT_EQ(std::string(g_szExeFolder), "/");
  // A relative folder is taken from the working folder and kept absolute.
  std::filesystem::create_directories(home_ / "sub");
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(home_);
  bool chosen = ChooseToolHome("sub/", &error);
  // Restored before the assertion, because a failing ASSERT returns at once and would leave the
  // process in a folder that TearDown removes.
  std::filesystem::current_path(before);
  ASSERT_TRUE(chosen) << error;
  EXPECT_EQ(std::string(g_szExeFolder), (home_ / "sub").string());
}

TEST_F(ToolHomeTest, TooLongOrMissingFoldersAreRefusedWithAReason) {
  std::string error;
  std::snprintf(g_szExeFolder, sizeof g_szExeFolder, "%s", "/before");
  // Grows by 14 characters a step to at least 250. The folder is then really created, so the
  // refusal comes from its length and not from its absence.
  std::string deep = home_.string();
  while (deep.size() < 250) deep += "/deeper_folder";
  std::filesystem::create_directories(deep);
  EXPECT_FALSE(ChooseToolHome(deep.c_str(), &error));
  EXPECT_NE(error.find("too long"), std::string::npos) << error;
  EXPECT_FALSE(ChooseToolHome((home_ / "missing").c_str(), &error));
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  EXPECT_STREQ(g_szExeFolder, "/before");  // unchanged by a refusal
}

TEST_F(ToolHomeTest, ScriptPathsFitTheBuffersOrAreRefused) {
  std::string error;
  ASSERT_TRUE(ChooseToolHome(home_.c_str(), &error));
  std::string path;
  ASSERT_TRUE(BuildScriptPath("Ravio800", "Basic", "Version.qtx", &path));
  EXPECT_EQ(path, "Script/Ravio800/Basic/Version.qtx");
  // The file's own name, whatever the case of its extension.
  ASSERT_TRUE(BuildScriptPath("Ravio800", "Basic", "Caps.QTX", &path));
  EXPECT_EQ(path, "Script/Ravio800/Basic/Caps.QTX");
  ASSERT_TRUE(BuildXButtonPath("Ravio800", "Basic/Scan.qtx", &path));
  EXPECT_EQ(path, "Script/Ravio800/Basic/Scan.qtx");
  path = "unchanged";
  EXPECT_FALSE(BuildScriptPath("Ravio800", "Basic", std::string(260, 's'), &path));
  // Here the model name uses up the room: 7 characters for "Script/", 250 for the name and 6 for
  // "/a.qtx" make 263.
  EXPECT_FALSE(BuildXButtonPath(std::string(250, 'm'), "a.qtx", &path));
  EXPECT_EQ(path, "unchanged");
}

TEST_F(ToolHomeTest, UserSettingsFileFollowsXdgConfigHome) {
  const char* home = std::getenv("HOME");
  // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
  const std::string saved = home != nullptr ? home : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(UserSettingsFile("quorvex"), "/cfg/Quorvex Application/quorvex.ini");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/op", 1);
  EXPECT_EQ(UserSettingsFile("quorvex"), "/home/op/.config/Quorvex Application/quorvex.ini");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(ShellQuote, TheFolderStaysOneWord) {
  EXPECT_EQ(ShellQuote("/opt/quorvex"), "'/opt/quorvex'");
  EXPECT_EQ(ShellQuote("/a b/$(rm -rf x)/`id`"), "'/a b/$(rm -rf x)/`id`'");
  // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote is
  // added and the word is opened again.
  EXPECT_EQ(ShellQuote("/it's"), "'/it'\\''s'");
}

TEST_F(ToolHomeTest, ListsShowFoldersAndScriptsOnly) {
  Touch("Script/b-model/g2/run.qtx");
  // Sorting by bytes would put the capital Z before alpha; the expected list has alpha first, so
  // case must not decide the order.
  Touch("Script/b-model/g1/Zeta.QTX");
  Touch("Script/b-model/g1/alpha.qtx");
  Touch("Script/b-model/g1/notes.qtx.bak");
  Touch("Script/b-model/g1/plain.txt");
  // The extension alone is not enough: a folder with a script's name must stay out of the script
  // list.
  std::filesystem::create_directories(home_ / "Script/b-model/g1/folder.qtx");
  std::filesystem::create_directories(home_ / "Script/A-model");
  Touch("Script/loose.qtx");
  EXPECT_EQ(ListSubfolders((home_ / "Script").string(), true), (std::vector<std::string>{"A-model", "b-model"}));
  EXPECT_EQ(ListSubfolders((home_ / "Script/b-model").string(), true), (std::vector<std::string>{"g1", "g2"}));
  // Shown without the extension, started by the file's real name.
  EXPECT_EQ(ListScripts((home_ / "Script/b-model/g1").string()),
            (std::vector<ScriptFile>{{"alpha", "alpha.qtx"}, {"Zeta", "Zeta.QTX"}}));
  EXPECT_TRUE(ListSubfolders((home_ / "AppFWFile").string(), false).empty());
  EXPECT_TRUE(ListScripts((home_ / "missing").string()).empty());
}

TEST(SkinFile, OwnFormatOrNothing) {
  std::optional<SkinColours> skin =
      ParseSkin("QuorvexSkin 1\n# comment\n\ndialog.background=#dfe4EC\r\nbutton.foreground = #102030\n");
  ASSERT_TRUE(skin.has_value());
  EXPECT_EQ(skin->at("dialog.background"), (Rgb{0xdf, 0xe4, 0xec}));
  EXPECT_EQ(skin->at("button.foreground"), (Rgb{0x10, 0x20, 0x30}));
  // One bad line refuses the whole skin, so a caller never gets half of the colours: a short
  // number, an unknown name or a line without "=" is enough.
  for (const char* damaged : {"", "QuorvexSkin 2\n", "QuorvexSkin 1\ndialog.background=#12345\n",
                              "QuorvexSkin 1\nwindow.background=#123456\n", "QuorvexSkin 1\ndialog.border=#123456\n",
                              "QuorvexSkin 1\njust words\n", "\x89PNG\r\n"}) {
    EXPECT_FALSE(ParseSkin(damaged).has_value()) << damaged;
  }
  EXPECT_FALSE(LoadSkinFile("/nonexistent/OstrelSkin.skn").has_value());
}

TEST(SkinFile, DisabledTextIsHalfwayToTheBackground) {
  // The expected colour is the middle of text and background for each channel, rounded down: 28
  // and 223 add up to 251 and give 125.
  struct Case {
    SkinColours skin;
    std::optional<Rgb> disabled;
  } cases[] = {
      {{{"dialog.foreground", {28, 42, 58}}, {"dialog.background", {223, 228, 236}}}, Rgb{125, 135, 147}},
      // Only a button colour: halfway to white.
      {{{"button.foreground", {0, 0, 0}}}, Rgb{127, 127, 127}},
      // A dark skin dims towards its dark background.
      {{{"field.foreground", {240, 240, 240}}, {"field.background", {16, 16, 16}}}, Rgb{128, 128, 128}},
      // No text colour: the system's own disabled look stays.
      {{{"dialog.background", {0, 0, 0}}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DisabledTextColour(c.skin), c.disabled);
}

}  // namespace
