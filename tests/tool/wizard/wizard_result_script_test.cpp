// The result script from template fixtures in a private home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tool/core/app/app_globals.h"
#include "tool/core/wizard/wizard_result_script.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that "\r\n" and zero bytes come back unchanged. A file that cannot be opened
// reads as empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WizardResultScript : public ::testing::Test {
 protected:
  // Builds a home folder with four small templates and points g_szExeFolder at it, which is where
  // the script writer looks for its Wizard folder. The braces and bars of real scripts are left
  // out, so every expanded line can be read directly in the expected text.
  void SetUp() override {
    char pattern[] = "/tmp/quorvex-wizard-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    std::snprintf(g_szExeFolder, sizeof g_szExeFolder, "%s", home_.c_str());
    Write("Wizard/WizardTypeStart.qtp", "START\n");
    Write("Wizard/WizardTypeA.qtp", "A[@TypeAWait] send @TypeACommand / again @TypeACommand\n");
    Write("Wizard/WizardTypeB.qtp", "B[@TypeBBaud] send @TypeBCommand then @TypeBBaud\n");
    // The explicit length carries the text past its inner zero byte into the file. The expected
    // scripts end at "END\n", so a template counts only up to its first zero.
    Write("Wizard/WizardTypeEnd.qtp", std::string("END\n\0ignored", 13));
    out_ = home_ + "/Wizard/WizardResult.qtx";
  }
  void TearDown() override { fs::remove_all(home_); }
  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories((fs::path(home_) / relative).parent_path());
    std::ofstream(home_ + "/" + relative, std::ios::binary) << text;
  }
  std::string home_, out_;
};

// A line starting with ATB= uses template B, with the rate taken up to the comma, and the others
// use template A. The wait is 200 for ATA and 20 for the rest, ATC1 included. Each placeholder is
// replaced wherever it occurs in the template.
TEST_F(WizardResultScript, ExpandsEachLineByItsKind) {
  std::string error;
  ASSERT_TRUE(WriteWizardResultScript(out_, "AT+WD\r\nATB=115200,8,n,1\r\nATA\r\nATC1\r\n", &error)) << error;
  EXPECT_EQ(ReadFile(out_),
            "START\n"
            "A[20] send AT+WD / again AT+WD\n"
            "B[115200] send ATB=115200,8,n,1 then 115200\n"
            "A[200] send ATA / again ATA\n"
            "A[20] send ATC1 / again ATC1\n"
            "END\n");
  struct stat st {};
  ASSERT_EQ(::stat(out_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it may hold keys
}

TEST_F(WizardResultScript, SeparatorsAndEdgeLines) {
  const std::string start = "S;", a = "[@TypeAWait|@TypeACommand]", b = "<@TypeBBaud|@TypeBCommand>", end = ";E";
  EXPECT_EQ(ExpandWizardScript(start, a, b, end, ""), "S;;E");
  // Blank lines add nothing, and a last line without a line end still counts, so both inputs
  // expand alike.
  EXPECT_EQ(ExpandWizardScript(start, a, b, end, "AT+WD\r\n\r\n\nATC1"),
            ExpandWizardScript(start, a, b, end, "AT+WD\r\nATC1\r\n"));
  // No comma: no baud; a placeholder word inside a command stays as typed.
  EXPECT_EQ(ExpandWizardScript(start, a, b, end, "ATB=9600\r\nAT+WAUTO=0,@TypeAWait\r\n"),
            "S;<|ATB=9600>[20|AT+WAUTO=0,@TypeAWait];E");
  // A template without placeholders is still written once for each command line.
  EXPECT_EQ(ExpandWizardScript(start, "plain\n", b, end, "AT+WD\r\nAT+WD\r\n"), "S;plain\nplain\n;E");
}

TEST_F(WizardResultScript, AMissingTemplateLeavesTheEarlierFile) {
  ASSERT_TRUE(WriteWizardResultScript(out_, "AT+WWPA=first\r\n"));
  const std::string before = ReadFile(out_);
  fs::remove(home_ + "/Wizard/WizardTypeEnd.qtp");
  std::string error;
  EXPECT_FALSE(WriteWizardResultScript(out_, "AT+WWPA=second\r\n", &error));
  EXPECT_NE(error.find("WizardTypeEnd.qtp"), std::string::npos) << error;
  // The earlier result must survive unchanged, so all templates have to be read before the output
  // is replaced.
  EXPECT_EQ(ReadFile(out_), before);
  // Nothing half-written is left beside it.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(home_ + "/Wizard")) files += entry.is_regular_file();
  // Three remaining templates and the earlier result make four; a leftover temporary file would
  // make five.
  EXPECT_EQ(files, 4u);
}

TEST_F(WizardResultScript, AnUnwritableFolderFails) {
  std::string error;
  // The templates are all present here, so the failure comes from the target's absent folder,
  // which is not created on the way.
  EXPECT_FALSE(WriteWizardResultScript(home_ + "/no/such/folder/x.qtx", "AT+WD\r\n", &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(WizardResultScript, PrivateFolderIsTheUsersOwn) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before the variable is changed, because the pointer from getenv may no longer be valid
  // after setenv.
  std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
  fs::create_directory(home_ + "/quorvex-wizard");
  // Starts with the folder open to everyone, so the 0700 below shows that an existing folder's
  // rights are tightened as well.
  fs::permissions(home_ + "/quorvex-wizard", fs::perms::all);
  std::string error;
  std::string folder = PrivateWizardFolder(&error);
  EXPECT_EQ(folder, home_ + "/quorvex-wizard") << error;
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The engine takes paths relative to the home folder.
  EXPECT_EQ(PathFromHome(folder + "/WizardResult.qtx"), "quorvex-wizard/WizardResult.qtx");
  // A link planted in its place is refused.
  fs::remove(folder);
  fs::create_directory_symlink("/tmp", folder);
  EXPECT_EQ(PrivateWizardFolder(&error), "");
  // Puts the variable back, or removes it if it was not set, since later tests share this
  // process's environment.
  if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
