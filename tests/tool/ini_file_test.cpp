/*
 * Checks reading and writing of settings in an INI file on disk. The tests write a file through
 * the fixture, then read it back with IniReadString and IniReadInt, or through
 * LoadHexByteViewSetting, which stores its result in the global g_nHexByteView. Nothing is kept
 * between calls, so a change to the file shows at the next read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/tool/tool_test_support.h"
#include "tool/core/app/app_globals.h"
#include "tool/core/app/ini_file.h"
#include "tool/core/serial/serial_port_table.h"

namespace {

using IniFile = ToolTest;

TEST_F(IniFile, ReadsLikeAPrivateProfile) {
  WriteFile("Quorvex.ini",
            "[General]\r\n"
            "StartTitle = \"  Line test  \"\r\n"
            "FieldStatus=1111\r\n"
            "; Quoted=no\r\n"
            "[serial]\r\n"
            "hexbyteview=1\r\n"
            "[XData]\r\n"
            "COM='COM3'\r\n"
            "SSID=\"half\r\n"
            "Baud=-2x\r\n"
            "Long=" +
                std::string(300, 'v') +
                "\r\n"
                "[General]\r\n"
                "FieldStatus=second section is not read\r\n");
  std::string ini = g_szIniFile;
  // Section and key match in any case. Blanks around "=" are dropped, while the quotes protect
  // those inside the value and are removed themselves.
  EXPECT_EQ(IniReadString("GENERAL", "starttitle", "", ini), "  Line test  ");
  EXPECT_EQ(IniReadString("General", "FieldStatus", "", ini), "1111");
  EXPECT_EQ(IniReadString("General", "; Quoted", "dflt", ini), "dflt");
  EXPECT_EQ(IniReadString("XData", "COM", "", ini), "COM3");
  // Only a matching pair of quotes is taken off; a lone one belongs to the value.
  EXPECT_EQ(IniReadString("XData", "SSID", "", ini), "\"half");
  EXPECT_EQ(IniReadString("XData", "Long", "", ini), std::string(255, 'v'));
  EXPECT_EQ(IniReadString("XData", "Missing", "dflt", ini), "dflt");
  EXPECT_EQ(IniReadString("Nowhere", "COM", "dflt", ini), "dflt");
  EXPECT_EQ(IniReadInt("XData", "Baud", 7, ini), -2);
  // The default stands in for a missing key only. A key whose text does not start with a number
  // gives 0.
  EXPECT_EQ(IniReadInt("XData", "COM", 7, ini), 0);
  EXPECT_EQ(IniReadInt("XData", "Missing", 7, ini), 7);
  EXPECT_EQ(IniReadInt("General", "FieldStatus", 0, Path("no-such.ini")), 0);

  LoadHexByteViewSetting();
  EXPECT_EQ(g_nHexByteView.load(), 1);
}

TEST_F(IniFile, ValuesAreReadAgainAtEveryUse) {
  WriteFile("Quorvex.ini", "[Serial]\nHexByteView=0\n");
  LoadHexByteViewSetting();
  EXPECT_EQ(g_nHexByteView.load(), 0);
  WriteFile("Quorvex.ini", "[Serial]\nHexByteView=1\n");
  LoadHexByteViewSetting();
  EXPECT_EQ(g_nHexByteView.load(), 1);
}

TEST_F(IniFile, WritesReplaceOneKeyAndKeepTheRest) {
  WriteFile("Quorvex.ini", "; hand-made\r\n[XData]\r\nCOM=COM3\r\nbaud=2\r\n\r\n[Wizard]\r\nForceScript=1\r\n");
  ::chmod(g_szIniFile, 0600);
  std::string ini = g_szIniFile;
  // BAUD has to find the existing "baud" line and replace it; a second line would leave the old 2
  // to be read first. The next two writes add a key to an existing section and a new section.
  ASSERT_TRUE(IniWriteString("XData", "BAUD", "5", ini));
  ASSERT_TRUE(IniWriteString("XData", "SSID", "home", ini));
  ASSERT_TRUE(IniWriteString("New", "Key", "v", ini));
  EXPECT_EQ(IniReadInt("XData", "Baud", 0, ini), 5);
  EXPECT_EQ(IniReadString("XData", "SSID", "", ini), "home");
  EXPECT_EQ(IniReadString("XData", "COM", "", ini), "COM3");
  EXPECT_EQ(IniReadInt("Wizard", "ForceScript", 0, ini), 1);
  EXPECT_EQ(IniReadString("New", "Key", "", ini), "v");
  struct stat info {};
  ASSERT_EQ(::stat(ini.c_str(), &info), 0);
  // A write must keep the file's mode, so settings that only the owner could read stay that way.
  // The mask drops the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing but the settings file is left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
  }
}

TEST_F(IniFile, WritingCreatesAMissingFile) {
  std::string ini = Path("fresh.ini");
  ASSERT_TRUE(IniWriteString("XData", "BAUD", "-1", ini));
  EXPECT_EQ(IniReadInt("XData", "BAUD", 0, ini), -1);
  // A missing file is created, but a missing folder is not: the write reports failure.
  EXPECT_FALSE(IniWriteString("XData", "BAUD", "1", Path("no/such/folder.ini")));
}

}  // namespace
