// The command lines of steps 3 to 7 and the checks on their fields.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tool/core/dialog/tool_home.h"
#include "tool/core/wizard/wizard_commands.h"

namespace {

// Pins the whole script a user gets by picking an ad hoc WEP row and leaving the later steps at
// their defaults. Default-built fields must keep producing these lines.
TEST(WizardCommands, DefaultsAfterAnAdHocWepRow) {
  SecurityFields security;
  security.ssid = "LabNet";
  security.wifiMode = WifiModeFromScan("ADHOC");
  security.authentication = AuthenticationFromScan("WEP");
  // The default serial fields add no line, so AT+NAUTO follows AT+NDHCP directly. The default
  // channel is a TCP server on local port 4000, which leaves the address between the commas empty.
  std::string all = BuildSecurityLines(security) + BuildNetworkLines({}) + BuildSerialLines({}) +
                    BuildChannelLines({}) + BuildSaveOptionLines({});
  EXPECT_EQ(all,
            "AT+WD\r\nAT+WAUTO=1,LabNet\r\nAT+WAUTH=2\r\nAT+NDHCP=1\r\nAT+NAUTO=1,1,,4000\r\n"
            "AT+XDUM=1\r\nATA\r\n");
  EXPECT_TRUE(ChannelValid({}));
}

// The scan texts are compared exactly, so "adhoc" and an empty text fall back to mode 0, and a
// security text such as "WPA2" falls back to authentication 0.
TEST(WizardCommands, StepThreeDerivesItsChoicesExactly) {
  EXPECT_EQ(WifiModeFromScan("ADHOC"), 1);
  EXPECT_EQ(WifiModeFromScan("adhoc"), 0);
  EXPECT_EQ(WifiModeFromScan(""), 0);
  EXPECT_EQ(AuthenticationFromScan("WEP"), 2);
  EXPECT_EQ(AuthenticationFromScan("WPA2"), 0);
}

TEST(WizardCommands, SecurityLines) {
  SecurityFields f;
  f.ssid = "Net";
  // The key number in the command is the index plus one, so index 3 becomes AT+WWEP4. Empty keys
  // write no line, and the others keep their own numbers, as k1 and k3 show below.
  f.wepKeys[3] = "1234567890";
  EXPECT_EQ(BuildSecurityLines(f), "AT+WD\r\nAT+WAUTO=0,Net\r\nAT+WAUTH=0\r\nAT+WWEP4=1234567890\r\n");
  f.wepKeys = {"k1", "", "k3", ""};
  f.passphrase = "secret pass";
  f.eap = true;
  // A list index of -1 must not be used to look up a code; it gives 0. With inner index 1 giving
  // 6, the line starts "AT+WEAPCONF=0,6".
  f.outer = -1;  // nothing selected
  f.inner = 1;
  f.user = "kim";
  f.password = "pw";
  EXPECT_EQ(BuildSecurityLines(f),
            "AT+WD\r\nAT+WAUTO=0,Net\r\nAT+WAUTH=0\r\nAT+WWEP1=k1\r\nAT+WWEP3=k3\r\nAT+WWPA=secret pass\r\n"
            "AT+WEAPCONF=0,6,kim,pw\r\n");
  EXPECT_EQ(EapOuterCode(3), 25);
  EXPECT_EQ(EapInnerCode(-1), 0);
}

TEST(WizardCommands, NetworkSerialChannelAndSaveLines) {
  // Without DHCP the AT+NSET line is written even when all three addresses are empty, and both
  // commas stay.
  EXPECT_EQ(BuildNetworkLines({false, "", "", ""}), "AT+NDHCP=0\r\nAT+NSET=,,\r\n");
  EXPECT_EQ(BuildNetworkLines({false, "10.0.0.5", "255.255.255.0", "10.0.0.1"}),
            "AT+NDHCP=0\r\nAT+NSET=10.0.0.5,255.255.255.0,10.0.0.1\r\n");
  // With the first flag set no ATB line is written, although a rate is filled in.
  EXPECT_EQ(BuildSerialLines({true, "115200"}), "");
  EXPECT_EQ(BuildSerialLines({false, "115200"}), "ATB=115200,8,n,1\r\n");
  // The first figure of AT+NAUTO is 1 for a server and 0 for a client, the second is 1 for TCP and
  // 0 for UDP. The port is the destination port here, while the default server line carries the
  // local port.
  ChannelFields client{false, true, "10.0.0.9", "5000", "4000"};
  EXPECT_EQ(BuildChannelLines(client), "AT+NAUTO=0,1,10.0.0.9,5000\r\n");
  ChannelFields udp{true, false, "10.0.0.9", "7000", "4000"};
  EXPECT_EQ(BuildChannelLines(udp), "AT+NAUTO=0,0,10.0.0.9,7000\r\n");
  udp.client = true;  // the mode does not count for UDP
  EXPECT_EQ(BuildChannelLines(udp), "AT+NAUTO=0,0,10.0.0.9,7000\r\n");
  // Both choices off is the reverse of the default: AT+XDUM=0 replaces AT+XDUM=1, and ATC1 with
  // the two save commands replaces ATA.
  EXPECT_EQ(BuildSaveOptionLines({false, false}), "AT+XDUM=0\r\nATC1\r\nAT&W0\r\nAT&Y0\r\n");
}

TEST(WizardCommands, ChannelValidationAndEnabling) {
  struct Case {
    ChannelFields fields;
    bool valid;
  } cases[] = {
      {{false, false, "", "", "4000"}, true},      {{false, false, "", "", ""}, false},  // server without a local port
      {{false, false, "", "", "0"}, false},        {{false, true, "10.0.0.1", "80", ""}, true},
      {{false, true, "", "80", ""}, false},  // client without an address
      {{false, true, "10.0.0.1", "x", ""}, false}, {{true, false, "10.0.0.1", "0", ""}, false},  // UDP port 0
      {{true, true, "10.0.0.1", "9", ""}, true},
  };
  // Only the fields that the chosen mode uses are checked: a TCP server needs a local port other
  // than 0, while a client or UDP needs an address and a destination port. The built command line
  // is printed to identify a failing case.
  for (const Case& c : cases) EXPECT_EQ(ChannelValid(c.fields), c.valid) << BuildChannelLines(c.fields);

  ChannelEnabling server = ChannelControlsEnabled({false, false});
  EXPECT_FALSE(server.destinationIp);
  EXPECT_FALSE(server.destinationPort);
  EXPECT_TRUE(server.localPort);
  ChannelEnabling client = ChannelControlsEnabled({false, true});
  EXPECT_TRUE(client.destinationIp);
  EXPECT_FALSE(client.localPort);
  // UDP makes the choice between server and client meaningless, so both controls are disabled and
  // only the destination can be filled in.
  ChannelEnabling udp = ChannelControlsEnabled({true, false});
  EXPECT_FALSE(udp.server);
  EXPECT_FALSE(udp.client);
  EXPECT_FALSE(udp.localPort);
  EXPECT_TRUE(udp.destinationPort);
}

// The extension is added unless the path already ends in it, whatever its case. Another extension
// is kept and followed by .qtx, and a .qtx in a folder name does not count.
TEST(WizardCommands, SavedScriptExtension) {
  EXPECT_EQ(SaveScriptPath("/x/Result"), "/x/Result.qtx");
  EXPECT_EQ(SaveScriptPath("/x/Result.qtx"), "/x/Result.qtx");
  EXPECT_EQ(SaveScriptPath("/x/Result.QtX"), "/x/Result.QtX");
  EXPECT_EQ(SaveScriptPath("/x/Result.txt"), "/x/Result.txt.qtx");
  EXPECT_EQ(SaveScriptPath("/x.qtx/Result"), "/x.qtx/Result.qtx");
}

TEST(WizardCommands, FieldsThatWouldChangeTheScriptAreRefused) {
  // Line breaks would split a command, and the quote, braces, @KEY and #SParam are refused as
  // well. The last two are found anywhere in the text, while a lone @ as in "user@example" passes.
  for (const char* bad : {"Lab\rNet", "Lab\nNet", "Lab\"Net", "Lab{Net", "Lab}Net", "x@KEYx", "a#SParam1"}) {
    std::string why = FieldTextProblem("SSID", bad);
    EXPECT_NE(why, "") << bad;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message opens with the field's name.
    EXPECT_EQ(why.rfind("SSID holds", 0), 0u) << why;
  }
  EXPECT_NE(FieldTextProblem("SSID", "a\"b").find("double quote"), std::string::npos);
  EXPECT_NE(FieldTextProblem("SSID", "a}b").find("brace"), std::string::npos);
  for (const char* good : {"", "Lab Net", "caf\xC3\xA9", "a,b", "user@example", "50%"}) {
    EXPECT_EQ(FieldTextProblem("SSID", good), "") << good;
  }
}

TEST(WizardCommands, SecretsAreHiddenOnScreen) {
  // Each hidden character becomes one star, so lengths remain visible: "pass phrase" gives eleven.
  // In AT+WEAPCONF only the part after the third comma is hidden, and the user name stays
  // readable.
  EXPECT_EQ(MaskSecrets("AT+WD\r\nAT+WWEP2=abcde\r\nAT+WWPA=pass phrase\r\nAT+WEAPCONF=43,26,kim,pw1\r\nATA\r\n"),
            "AT+WD\r\nAT+WWEP2=*****\r\nAT+WWPA=***********\r\nAT+WEAPCONF=43,26,kim,***\r\nATA\r\n");
  EXPECT_EQ(MaskSecrets("AT+WAUTO=0,Net"), "AT+WAUTO=0,Net");
}

// The search runs from index 1 to the end and takes index 0 last. So "1" finds 19200 at index 1
// before 115200, and 9600 is found only after the wrap. An empty text finds nothing, although it
// is a prefix of every entry.
TEST(WizardCommands, ListPreselectionSearchesFromTheSecondEntry) {
  const std::vector<std::string> rates = {"9600", "19200", "38400", "57600", "115200"};
  EXPECT_EQ(FindEntryStartingWith(rates, "115200"), 4);
  EXPECT_EQ(FindEntryStartingWith(rates, "9600"), 0);  // wraps round
  EXPECT_EQ(FindEntryStartingWith(rates, "1"), 1);     // prefix, from the second entry on
  EXPECT_EQ(FindEntryStartingWith(rates, "300"), -1);
  EXPECT_EQ(FindEntryStartingWith(rates, ""), -1);
}

}  // namespace

namespace {

TEST(SaveScriptDialog, TheFilterShowsEveryScriptTheListShows) {
  // The second field of the wildcard: the scripts' globs.
  std::string wildcard = kSaveScriptWildcard;
  // Cuts out the text between the first two bars. Without a second bar the count becomes huge and
  // substr takes everything up to the end.
  size_t first = wildcard.find('|'), second = wildcard.find('|', first + 1);
  std::string patterns = wildcard.substr(first + 1, second - first - 1);
  for (const char* name : {"a.qtx", "Caps.QTX", "mixed.Qtx", "a.qtx.bak", "a.txt", "qtx", "x.qt"}) {
    bool shown = false;
    std::stringstream list(patterns);
    // Matching with flags 0 respects case, so the globs themselves must cover names like
    // "Caps.QTX" wherever IsScriptFileName accepts them.
    for (std::string glob; std::getline(list, glob, ';');) shown = shown || ::fnmatch(glob.c_str(), name, 0) == 0;
    EXPECT_EQ(shown, IsScriptFileName(name)) << name;
  }
}

TEST(SaveScriptDialog, StartsInTheNearestFolderThatExistsAndMakesNone) {
  // The process id keeps test programs running at the same time out of each other's folder.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("quorvex-save-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / "Script" / "Ravio800");
  struct Case {
    std::string wanted, start;
  } cases[] = {
      {(home / "Script/Ravio600/R. WizardResult").string(), (home / "Script").string()},
      {(home / "Script/Ravio800").string(), (home / "Script/Ravio800").string()},
      {(home / "elsewhere").string(), home.string()},
  };
  // The first path climbs past the absent Ravio600 to Script, the second is itself a folder and is
  // returned unchanged, and the third climbs to the home folder.
  for (const Case& c : cases) EXPECT_EQ(SaveDialogFolder(c.wanted), c.start) << c.wanted;
  EXPECT_FALSE(std::filesystem::exists(home / "Script/Ravio600"));
  std::filesystem::remove_all(home);
}

}  // namespace
