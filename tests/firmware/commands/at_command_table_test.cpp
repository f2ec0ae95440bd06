// The command table, row by row, against a list kept by hand: names drive
// the dispatcher and the texts are what the help listing prints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/base/parsers.h"
#include "firmware/commands/at_command_table.h"
#include "firmware/commands/at_commands.h"

namespace {

// One row of the hand-kept list. A null text and an empty one are different expectations: +SOPT1=
// has no description, while +MEVTMSG= has an empty one.
struct expected_row {
  const char* name;
  at_command_handler handler;
  const char* description;  // null: none
  const char* usage;        // null: none
};

// Rows are compared by index, so order matters as much as content. A new command needs its row at
// the same place here as in the table, and both counts of 61 raised. The equals sign is part of a
// name where it is shown, which is what keeps "+WSET=" and "+WSET2=" apart.
const expected_row kRows[] = {
    {"+WJOIN", KVCmd_WJOIN, "WiFi Association", nullptr},
    {"+WLEAVE", KVCmd_WLEAVE, "WiFi Disassociation", nullptr},
    {"+WSCAN", KVCmd_WSCAN, "WiFi Scan", "=<SSID>,<BSSID>,<Channel>"},
    {"+WSET2=", KVCmd_WSET2, "WiFi Configuration", "=? or =<WiFiMode>,<SSID>,<BSSID>,<Channel>"},
    {"+WSET=", KVCmd_WSET, "WiFi Configuration(Binary SSID)", "=? or =<WiFiMode>,<SSID>"},
    {"+WSEC=", KVCmd_WSEC, "WiFi Security Configuration", "=? or =<WiFiMode>,<SecType>,<PreSharedKey>"},
    {"+WNET=", KVCmd_WNET, "Network Configuration", "=? or =<DHCP>,<IP>,<SN>,<GW>"},
    {"+WSTAT", KVCmd_WSTAT, "Get Current WiFi Status", nullptr},
    {"+WWPS=", KVCmd_WWPS, "WiFi WPS Association", "=<Mode>,<PinNum>"},
    {"+WREG=", KVCmd_WREG, "Country Configuration", "=? or =<Country>"},
    {"+WADNS=", KVCmd_WADNS, "Add DNS Server", "=? or =<DNSServer1>,<DNSServer2>"},
    {"+WANT=", KVCmd_WANT, "Antenna Configuration", "=? or =<Antenna Type> (0:uFL,1:PA,3:Auto)"},
    {"+WBGN=", KVCmd_WBGN, "WiFi 802.11bgn mode Configuration", "=? or =<mode> (0:bgn, 1:bg, 2:b)"},
    {"+WCHECK=", KVCmd_WCHECK, "Check WiFi Association", "=<Option>,<Value>"},
    {"+SCON=", KVCmd_SCON, "Socket Open/Connect", "=? or =<OpenTyp>,<SockTyp>,<R-IP>,<R-Port>,<L-Port>,<D-Mode>"},
    {"+SMGMT=", KVCmd_SMGMT, "Socket View/Close", "=? or =<SocketID>"},
    {"+SSEND=", KVCmd_SSEND, "Send Data", "=<SocketID>,<RemoteIP>,<RemotePort>,<SendSize>"},
    {"+SDATA", KVCmd_SDATA, "Return to Data Mode", nullptr},
    {"+SFORM=", KVCmd_SFORM, "Define Data Receive Header Form", "=? or =<Format>,<Start>,<Delim>,<End>,<Cls1>,<Cls2>"},
    {"+SOPT1=", KVCmd_SOPT1, nullptr, nullptr},
    {"+SOPT2=", KVCmd_SOPT2, nullptr, nullptr},
    {"+SDNAME=", KVCmd_SDNAME, "DomainName for AT+SCON(if Remote-IP is 0.0.0.0)", "=? or =<DomainName>"},
    {"+MPROF=", KVCmd_MPROF, "Profile Management", "=<Action>"},
    {"+MFDEF=", KVCmd_MFDEF, "Factory Reset", "=FR"},
    {"+MRESET", KVCmd_MRESET, "Reset", nullptr},
    {"+MMSG=", KVCmd_MMSG, "Set Message Print Level", "=? or =<Level>"},
    {"+MMAC=", KVCmd_MMAC, "Set MAC Address", "=? or =<MAC>"},
    {"+MINFO", KVCmd_MINFO, "Get System Information", nullptr},
    {"+MECHO=", KVCmd_MECHO, "Set/Get Echo Mode", "=? or =<Mode>"},
    {"+MHELP", KVCmd_MHELP, "Print Command Description and Usage", nullptr},
    {"+MMCUPS=", KVCmd_MMCUPS, "ToDo", nullptr},
    {"+MWIFIPS=", KVCmd_MWIFIPS, "Wi-Fi Power Save Mode Enable/Disable",
     "=? or =<Action>,<Delay> (<Delay> can be used when set 2 of <Action> parameter"},
    {"+MTXP=", KVCmd_MTXP, "ToDo", nullptr},
    {"+MCERT=", KVCmd_MCERT, "Certificate Management", "=<Read/Write>,<Type>"},
    {"+MEXT1=", KVCmd_MEXT1, nullptr, nullptr},
    {"+MCWUI=", KVCmd_MCWUI, nullptr, nullptr},
    {"+USET=", KVCmd_USET, "UART Configuration", "=? or =<BR>,<Parity>,<WordL>,<StopB>,<FlowC>"},
    {"+MSPI=", KVCmd_MSPI, "SPI Configuration", "=<STDIOmode>,<Rising/Falling Edge>,<Idle Low/High>,<MSB/LSB First>"},
    {"+FPING=", KVCmd_FPING, "PING Test", "=<RepeatCnt>,<TargetIP>"},
    {"+FDNS=", KVCmd_FDNS, "DNS Query", "=<HostName>,<Timeout>"},
    {"+FWEBS=", KVCmd_FWEBS, "WEB Server Start/Stop", "=? or =<Action>,<Type>"},
    {"+FWEBM=", KVCmd_FWEBM, "WEB Server Menu", "=? or =Option"},
    {"+FOTA", KVCmd_FOTA, nullptr, nullptr},
    {"+FGPIO=", KVCmd_FGPIO, nullptr, nullptr},
    {"+FGETADC", KVCmd_FGETADC, "Get ADC value(GPIO5)", nullptr},
    {"+FSOCK=", KVCmd_FSOCK, "SOCKET Extension Option", "=<Option>,<Value>"},
    {"+FS2WEB=", KVCmd_FS2WEB, nullptr, nullptr},
    {"+SMODE=", KVCmd_SMODE, nullptr, nullptr},
    {"+FWEBSOPT=", KVCmd_FWEBSOPT, nullptr, nullptr},
    {"+WP2P_START", KVCmd_WP2P_START, nullptr, nullptr},
    {"+WP2P_STOP", KVCmd_WP2P_STOP, nullptr, nullptr},
    {"+WP2P_PEERLIST", KVCmd_WP2P_PEERLIST, nullptr, nullptr},
    {"+WP2P_INVITE=", KVCmd_WP2P_INVITE, nullptr, nullptr},
    {"+MCUSTOM=", KVCmd_MCUSTOM, nullptr, nullptr},
    {"+MCSTGPIO=", KVCmd_MCSTGPIO, nullptr, nullptr},
    {"+MAIRCMD=", KVCmd_MAIRCMD, "Air Command Option", "=? or =<OpenTyp>,<Port>,<Option>"},
    {"+WRFMODE=", KVCmd_WRFMODE, "RF Interference mode", "=? or =<mode> (0~4)"},
    {"+MEVTMSG=", KVCmd_MEVTMSG, "", "=0 or 1"},
    {"+MEVTFORM=", KVCmd_MEVTFORM, "Define Event Message Format",
     "=? or =<Format> (Format 0:no display, 1:full text, 2:code)"},
    {"+MEVTDELAY=", KVCmd_MEVTDELAY, "Event Message Delay", "=? or =<delay> (10ms~1000ms)"},
    {"+DRENOA=", KVCmd_DRENOA, "ReSend Connect Event Message", "=? or =<time>,<check-data>"},
};
// Ties the list's length to the count asserted in the test below, so that indexing it by the
// table's count stays within bounds.
static_assert(sizeof kRows / sizeof kRows[0] == 61);

// Makes a text printable and keeps null apart from empty: null becomes (none), while an empty text
// becomes a pair of quotes. Building a string straight from null would be undefined.
std::string Text(const char* text) { return text ? std::string("\"") + text + "\"" : "(none)"; }

TEST(AtCommandTable, EveryRowAsListed) {
  // This has to stop the test on a mismatch, since the loop runs to the table's count and would
  // read past the hand-kept list if the table had grown.
  ASSERT_EQ(AT_COMMAND_COUNT, 61u);
  for (size_t i = 0; i < AT_COMMAND_COUNT; ++i) {
    const at_command_entry& row = at_command_table[i];
    const expected_row& want = kRows[i];
    SCOPED_TRACE("row " + std::to_string(i + 1) + " " + want.name);
    // A null name belongs to the closing row checked after the loop, so one found among the
    // counted rows ends the test there.
    ASSERT_NE(row.name, nullptr);
    EXPECT_STREQ(row.name, want.name);
    EXPECT_EQ(row.handler, want.handler);
    EXPECT_EQ(Text(row.description), Text(want.description));
    EXPECT_EQ(Text(row.usage), Text(want.usage));
  }
  // The array holds one row more than AT_COMMAND_COUNT, with all four members null. Index 61 is
  // valid because of that row, and it must stay last when commands are added.
  const at_command_entry& end = at_command_table[AT_COMMAND_COUNT];
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.handler, nullptr);
  EXPECT_EQ(end.description, nullptr);
  EXPECT_EQ(end.usage, nullptr);
}

// Lookup compares a text over the length of a row's name and ignores what follows, so if one name
// began another, a single text could match two rows and their order would decide. Adding a plain
// "+WSET", for example, would clash with both "+WSET=" and "+WSET2=".
TEST(AtCommandTable, NoNameIsAPrefixOfAnother) {
  for (size_t i = 0; i < AT_COMMAND_COUNT; ++i) {
    for (size_t j = 0; j < AT_COMMAND_COUNT; ++j) {
      // A name is trivially a prefix of itself. Each remaining pair is visited in both orders, so
      // testing one direction per visit is enough.
      if (i == j) continue;
      const char* a = at_command_table[i].name;
      const char* b = at_command_table[j].name;
      // Equal lengths are included so that duplicates are caught too, even those that differ only
      // in letter case.
      EXPECT_FALSE(std::strlen(a) <= std::strlen(b) && CompareNoCase(b, a, std::strlen(a)) == 0)
          << a << " is a prefix of " << b;
    }
  }
}

// Extra characters after a full name do not prevent a match, so "+WSCANXYZ" finds "+WSCAN". A name
// that ends in an equals sign needs that sign in the text: "+WSET" is one character short of
// "+WSET=" and finds nothing.
TEST(AtCommandTable, LookupMatchesOverTheNameIgnoringCase) {
  const struct {
    const char* text;
    const char* row;  // null: no match
  } cases[] = {
      {"+mhelp", "+MHELP"},
      {"+MHelp", "+MHELP"},
      {"+WSCANXYZ", "+WSCAN"},
      {"+WSET2=1,a", "+WSET2="},
      {"+wset=0,a", "+WSET="},
      {"+WSET", nullptr},
      {"+WSET2", nullptr},
      {"+wp2p_invite=1", "+WP2P_INVITE="},
      {"+WP2P_STOPNOW", "+WP2P_STOP"},
      {"+NOPE", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const at_command_entry* row = FindAtCommand(c.text);
    // The cases without a match are split off first because the other branch reads the found row's
    // name.
    if (c.row == nullptr) {
      EXPECT_EQ(row, nullptr) << c.text;
    } else {
      // Stops the test before the next line would read through a null pointer; the cases after a
      // failed one are then not run.
      ASSERT_NE(row, nullptr) << c.text;
      EXPECT_STREQ(row->name, c.row) << c.text;
    }
  }
}

}  // namespace
