// The management side of the module end to end: factory reset per variant,
// the kept fields and the repair on load, help and profile listings, UART
// settings, MAC address and the watchdog restart, each over the module's
// pseudo-terminal and its store file.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/firmware/config/stored_uart_expect.h"
#include "tests/firmware/config/variant_golden.h"
#include "tests/harness/module_harness.h"
#include "tests/harness/module_test.h"
#include "tests/harness/store_file.h"

namespace {
using namespace record_test;
using mgmt_test::PatchApp;
using mgmt_test::ReadSections;

// Exactly eight characters, which ties it to the reset test: that test expects both key lengths to
// be 8 and reads nine bytes per key, the eight plus the NUL.
constexpr char kPassphrase[] = "40872916";
constexpr char kWebLogin[] = "pqzet";

// Tells whether both build-time defaults equal the values above. The reset test compares the
// stored secrets only when this holds; the key lengths of 8 are checked in either case, so another
// build's passphrase must also have eight characters.
bool BuiltWithDocumentedSecrets() {
  return std::strcmp(RAVIO_DEFAULT_PASSPHRASE, kPassphrase) == 0 &&
         std::strcmp(RAVIO_DEFAULT_WEB_LOGIN, kWebLogin) == 0;
}

// Keeps the terminating NUL in the string, so a comparison also proves that the stored text ends
// where it should. Text("AU") is three bytes and is compared with the three read from the country
// field.
std::string Text(const char* text) { return std::string(text, std::strlen(text) + 1); }

class Mgmt : public ModuleTest {
 protected:
  explicit Mgmt(ModuleOptions options = {}) : ModuleTest(std::move(options)) {}

  // A fresh store leaves the link to be chosen by the first byte; that byte
  // picks the UART and restarts the module.
  void StartOnUart() { ASSERT_TRUE(module_.start_on_uart()); }
  // Needed again after a start that loaded defaults, because these leave the link open: the
  // version test calls it before its first command. The damaged-record test does not, since its
  // record keeps the link chosen earlier.
  void SelectUart() { ASSERT_TRUE(module_.select_uart()); }

  // The line's answer up to and including "[OK]\r\n".
  std::string Answer(const std::string& line) {
    // The checks here are EXPECT because the ASSERT macros can only be used in functions that
    // return void. After a failure the caller still gets whatever was received.
    EXPECT_TRUE(module_.send(line + "\r"));
    std::string received;
    EXPECT_TRUE(module_.read_until(kOk, 5s, &received));
    // Cuts off the echoed line and the two characters after it, so this helper needs echo to be
    // on; with echo off it would eat the start of the answer. The min keeps substr from throwing
    // when less than the echo arrived, and the result is then empty.
    return received.substr(std::min(received.size(), line.size() + 2));
  }

  // A command that answers "[OK]" and restarts the module.
  void CommandWithRestart(const std::string& line) {
    // Taken before the command is sent. Read afterwards, the count could already include the
    // restart, and the wait would then be for one start too many.
    const uint32_t next = module_.starts_seen() + 1;
    ASSERT_TRUE(Command(line, kOk));
    ASSERT_TRUE(module_.wait_for_start(next));
    ASSERT_TRUE(module_.read_until(kBootBanner));
  }

  // Edits the app section of the store file while the module is stopped, so the change is first
  // seen by the load at the next start. A failed ASSERT only leaves this helper, which is why
  // callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void PowerCycleWith(const std::function<void(bytes&)>& change) {
    module_.stop();
    ASSERT_TRUE(PatchApp(module_.store_path(), change));
    ASSERT_TRUE(module_.start());
    ASSERT_TRUE(module_.read_until(kBootBanner));
  }

  // Reads the store file, not the module's RAM. A setting changed by command shows up here only
  // once something has saved it, such as AT+MPROF=S or a command that saves by itself.
  bytes StoredApp() {
    bytes app;
    EXPECT_TRUE(ReadSections(module_.store_path(), &app));
    return app;
  }

  // Six groups of two hex digits and five colons make 6 * 2 + 5 = 17 characters; the line end and
  // the [OK] behind them are dropped.
  std::string RadioMac() {
    const std::string answer = Answer("AT+MMAC=?");
    return answer.substr(0, 17);
  }
};

// ---------------------------------------------------------------- factory reset

class FactoryReset : public Mgmt, public ::testing::WithParamInterface<variant_golden> {};

// Runs once per variant: choose the customer, change and save some settings, snapshot the store,
// reset, then compare the new record field by field. Each field is expected to hold a common
// default, the variant's own value from the golden row, or the byte from the snapshot.
TEST_P(FactoryReset, StoresTheVariantsDefaultsAndKeepsTheRest) {
  const variant_golden& v = GetParam();
  // Has to come before the reset, which takes its defaults from the customer set here. The name
  // itself is among the kept fields and is compared with the snapshot further down.
  ASSERT_TRUE(Command(std::string("AT+MCUSTOM=") + v.customer, kOk));
  // Settings the reset must undo, and one it must keep.
  ASSERT_TRUE(Command("AT+MMSG=3", kOk));
  ASSERT_TRUE(Command("AT+MEVTFORM=2222222222", kOk));
  // The kept setting. A variant without its own pair in the golden row must still show 7 and 9
  // after the reset; one with a pair must show that instead.
  ASSERT_TRUE(Command("AT+MEXT1=7,9", kOk));
  // Writes the changed record from RAM to the store. Without it the snapshot on the next line
  // would still show the old values, and the reset would have nothing stored to undo.
  ASSERT_TRUE(Command("AT+MPROF=S", kOk));
  const bytes before = StoredApp();

  ASSERT_NO_FATAL_FAILURE(CommandWithRestart("AT+MFDEF=FR"));
  const bytes a = StoredApp();

  EXPECT_EQ(get_chars(a, app::version, 8), std::string("1.0.4.9\0", 8));
  EXPECT_EQ(get_chars(a, app::mac_address, 6), get_chars(before, app::mac_address, 6));
  ExpectStoredUart(
      a, {.baud = v.baud, .word_length = 0, .stop_bits = 0, .parity = 0, .mode = 12, .flow_control = v.flow_control});
  EXPECT_EQ(get_u8(a, app::message_level), 2);
  EXPECT_EQ(get_u8(a, app::echo), 1);
  EXPECT_EQ(get_u8(a, app::host_interface_mode), 0);
  EXPECT_EQ(get_u8(a, app::spi_mode), 9);
  EXPECT_EQ(get_chars(a, app::sta_ssid, 8), Text("RavioAP"));
  EXPECT_EQ(get_u8(a, app::sta_bssid), 0);
  EXPECT_EQ(get_u8(a, app::sta_channel), 6);
  EXPECT_EQ(get_u8(a, app::wifi_mode), 0);
  EXPECT_EQ(get_u32(a, app::sta_security), 0x400006u);
  EXPECT_EQ(get_u8(a, app::sta_key_length), 8);
  EXPECT_EQ(get_u8(a, app::dhcp), 1);
  EXPECT_EQ(get_chars(a, app::ip_address, 15), Text("192.168.12.101"));
  EXPECT_EQ(get_chars(a, app::subnet_mask, 14), Text("255.255.255.0"));
  EXPECT_EQ(get_chars(a, app::gateway, 13), Text("192.168.12.1"));
  EXPECT_EQ(get_chars(a, app::country, 3), Text("AU"));
  EXPECT_EQ(get_chars(a, app::scon_open_type, 2), Text("O"));
  EXPECT_EQ(get_chars(a, app::scon_socket_type, 4), Text("TSN"));
  EXPECT_EQ(get_u8(a, app::scon_remote_ip), 0);
  EXPECT_EQ(get_u16(a, app::scon_remote_port), 0);
  EXPECT_EQ(get_u16(a, app::scon_local_port), 5000);
  EXPECT_EQ(get_u8(a, app::scon_data_mode), 1);
  // Nine flag characters compared without a NUL, unlike most text fields here. The field after it
  // holds the five header characters and a closing zero, the same five that the profile listing
  // prints as 7b,2c,7d,0d,0a.
  EXPECT_EQ(get_chars(a, app::sform_flags, 9), "111111111");
  EXPECT_EQ(get_chars(a, app::sform_chars, 6), std::string("{,}\r\n\0", 6));
  EXPECT_EQ(get_u16(a, app::escape_time), 1000);
  EXPECT_EQ(get_chars(a, app::ap_ssid, 12), Text("RavioSoftAP"));
  EXPECT_EQ(get_u8(a, app::ap_channel), 1);
  EXPECT_EQ(get_u32(a, app::ap_security), 0x400006u);
  EXPECT_EQ(get_u8(a, app::ap_key_length), 8);
  EXPECT_EQ(get_chars(a, app::webs_start_type, 2), Text("M"));
  // Each slot is 16 bytes, four 32-bit values, and only the second differs between slots. Slot 2
  // starts 32 bytes in and holds 1, 6, 3, 0, which the profile listing prints as {1,6,3,0}.
  const uint32_t pins[5] = {1, 5, 6, 7, 8};
  for (size_t i = 0; i < 5; ++i) {
    const size_t slot = app::gpio_slots + 16 * i;
    EXPECT_EQ(get_u32(a, slot), 1u) << "slot " << i;
    EXPECT_EQ(get_u32(a, slot + 4), pins[i]) << "slot " << i;
    EXPECT_EQ(get_u32(a, slot + 8), 3u) << "slot " << i;
    EXPECT_EQ(get_u32(a, slot + 12), 0u) << "slot " << i;
  }
  if (BuiltWithDocumentedSecrets()) {
    EXPECT_EQ(get_chars(a, app::sta_key, 9), Text(kPassphrase));
    EXPECT_EQ(get_chars(a, app::ap_key, 9), Text(kPassphrase));
    EXPECT_EQ(get_chars(a, app::web_user, 6), Text(kWebLogin));
    EXPECT_EQ(get_chars(a, app::web_password, 6), Text(kWebLogin));
  }
  EXPECT_EQ(get_u8(a, app::ap_mode_followup), 0);
  // Options are numbered from 1 in failure messages but stored from index 0, four bytes each:
  // option 6 is options[5], at offset 20. Only options 6 and 8 depend on the variant.
  const uint32_t options[8] = {5000, 5000, 5, 100, 0, v.option6, 0, v.option8};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(get_u32(a, app::fsock_options + 4 * i), options[i]) << "option " << i + 1;
  // A variant that names no antenna leaves the stored byte alone, so the expected value then comes
  // from the snapshot.
  EXPECT_EQ(get_u8(a, app::antenna), v.antenna.value_or(get_u8(before, app::antenna)));
  EXPECT_EQ(get_u8(a, app::webs_options), 1);
  EXPECT_EQ(get_u8(a, app::webs_options + 1), 0);
  EXPECT_EQ(get_u8(a, app::webs_options + 2), 0);
  EXPECT_EQ(get_chars(a, app::customer, 20), get_chars(before, app::customer, 20));
  EXPECT_EQ(get_u32(a, app::wcheck_interval), 0u);
  EXPECT_EQ(get_u8(a, app::wcheck_count), 0);
  EXPECT_EQ(get_u8(a, app::wcheck_threshold), 0);
  EXPECT_EQ(get_u8(a, app::wcheck_action), 0);
  EXPECT_EQ(get_chars(a, app::web_menu_mask, 7), v.menu_mask);
  EXPECT_EQ(get_u32(a, app::rf_mode), 0u);
  EXPECT_EQ(get_chars(a, app::event_format, 10), "1111111111");
  EXPECT_EQ(get_u8(a, app::event_delay), v.event_delay);
  EXPECT_EQ(get_u32(a, app::resend_period), v.resend_period);
  // The fallback must match the pair sent with AT+MEXT1 at the top of the test; change both
  // together.
  const auto mext1 = v.mext1.value_or(std::make_pair<uint16_t, uint16_t>(7, 9));
  EXPECT_EQ(get_u16(a, app::mext1_values), mext1.first);
  EXPECT_EQ(get_u16(a, app::mext1_values + 2), mext1.second);
  EXPECT_EQ(get_chars(a, app::check_data, std::strlen(v.check_data) + 1), Text(v.check_data));
  const std::string domain = get_chars(a, app::domain_name, 50);
  if (v.service_domain) {
    // A host name of 18 characters, then zeros.
    EXPECT_EQ(strnlen(domain.c_str(), 50), 18u);
    EXPECT_EQ(domain.find_first_not_of('\0', 18), std::string::npos);
  } else {
    // All 50 bytes are compared, so leftovers behind a leading NUL would fail as well.
    EXPECT_EQ(domain, std::string(50, '\0'));
  }
  // Everything behind the record's own fields is left as it was.
  EXPECT_EQ(get_chars(a, app::recovery_flag, app::size - app::recovery_flag),
            get_chars(before, app::recovery_flag, app::size - app::recovery_flag));
}

// The customer name becomes the last part of the test's name. GoogleTest accepts only letters,
// digits and underscores there and wants each name once, so a new row whose customer breaks this
// needs a mapped name here.
INSTANTIATE_TEST_SUITE_P(EveryVariant, FactoryReset, ::testing::ValuesIn(kNamedVariants),
                         [](const auto& test_info) { return std::string(test_info.param.customer); });

// Both letters must have the same case, and nothing may follow them, not even a space.
TEST_F(Mgmt, FactoryResetTakesOnlyFrOrFr) {
  for (const char* line : {"AT+MFDEF=Fr", "AT+MFDEF=fR", "AT+MFDEF=", "AT+MFDEF=FR ", "AT+MFDEF=FRX"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(Command(line, kInvalid));
  }
  EXPECT_TRUE(module_.expect_nothing_more());
  // The two starts are the first one and the restart caused by choosing the UART. A third would
  // mean that a refused line had still reset the module.
  EXPECT_EQ(module_.starts_seen(), 2u);
  ASSERT_NO_FATAL_FAILURE(CommandWithRestart("AT+MFDEF=fr"));
}

TEST_F(Mgmt, CustomerNamesAreExact) {
  EXPECT_TRUE(Command("AT+MCUSTOM=vanto", kInvalid));
  EXPECT_TRUE(Command("AT+MCUSTOM=XXX-KELDRIM", kInvalid));
  EXPECT_TRUE(Command("AT+MCUSTOM=VANTO", kOk));
  EXPECT_TRUE(Command("AT+MCUSTOM=?", std::string("VANTO\r\n") + kOk));
}

// ------------------------------------------------------------ load at start

TEST_F(Mgmt, OtherVersionGetsDefaultsAndKeepsTheKeptFields) {
  // Any version text other than the current one makes the load fall back to defaults. The patched
  // values are of two kinds: message level and echo must return to 2 and 1, while customer, MAC
  // address, air command settings and the first DNS server must survive.
  ASSERT_NO_FATAL_FAILURE(PowerCycleWith([](bytes& a) {
    put_text(a, app::version, "1.0.4.8");
    put_u8(a, app::message_level, 1);
    put_u8(a, app::echo, 0);
    // Clears the whole field first, so that no tail of a longer earlier name remains behind the
    // new one.
    put_fill(a, app::customer, 20, 0);
    put_text(a, app::customer, "VANTO");
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    for (size_t i = 0; i < 6; ++i) put_u8(a, app::mac_address + i, mac[i]);
    put_text(a, app::aircmd_open_type, "SO");
    put_u8(a, app::aircmd_protocol, 'U');
    put_u16(a, app::aircmd_port, 50123);
    put_u8(a, app::aircmd_option, 1);
    put_text(a, app::dns1, "9.9.9.9");
  }));
  const bytes a = StoredApp();
  EXPECT_EQ(get_chars(a, app::version, 8), std::string("1.0.4.9\0", 8));
  EXPECT_EQ(get_u8(a, app::message_level), 2);
  EXPECT_EQ(get_u8(a, app::echo), 1);
  EXPECT_EQ(get_u32(a, app::uart_baud), 9600u);  // the stored variant's
  EXPECT_EQ(get_u8(a, app::antenna), 1);
  EXPECT_EQ(get_chars(a, app::customer, 6), Text("VANTO"));
  EXPECT_EQ(get_chars(a, app::mac_address, 6), std::string("\x02\x11\x22\xAA\xBB\xCC", 6));
  EXPECT_EQ(get_chars(a, app::aircmd_open_type, 3), Text("SO"));
  EXPECT_EQ(get_u8(a, app::aircmd_protocol), 'U');
  EXPECT_EQ(get_u16(a, app::aircmd_port), 50123);
  EXPECT_EQ(get_u8(a, app::aircmd_option), 1);
  EXPECT_EQ(get_chars(a, app::dns1, 8), Text("9.9.9.9"));
  // The stored MAC is the radio's after the start.
  ASSERT_NO_FATAL_FAILURE(SelectUart());
  EXPECT_EQ(RadioMac(), "02:11:22:AA:BB:CC");
}

// Each damaged value has its own repair: the SSID without a NUL is cut to 32 characters, level 9
// becomes 3, key length 200 becomes 64, and the country loses its third letter. The other fields
// stay, so this is no fall back to defaults.
TEST_F(Mgmt, DamagedRecordIsRepairedOnLoad) {
  ASSERT_NO_FATAL_FAILURE(PowerCycleWith([](bytes& a) {
    put_fill(a, app::sta_ssid, 33, 'A');  // no NUL
    put_u8(a, app::message_level, 9);
    put_u8(a, app::sta_key_length, 200);
    put_fill(a, app::country, 3, 'Z');
  }));
  // Level 3 repaired: start-up's own diagnostic (the blank antenna byte) shows.
  EXPECT_TRUE(module_.expect("Antenna configure error(255)\r\n"));
  EXPECT_TRUE(Command("AT+MMSG=?", std::string("3\r\n") + kOk));
  const std::string profile = Answer("AT+MPROF=VG");
  // The expected line is 8 characters of prefix, 32 of SSID and 5 of ending, 45 in all. Comparing
  // the whole line shows that the name stops at 32 and nothing from the next field leaks in.
  EXPECT_EQ(profile.substr(0, 45), "+WSET=0," + std::string(32, 'A') + ",,6\r\n");
  EXPECT_NE(profile.find("+WREG=ZZ\r\n"), std::string::npos) << escape_bytes(profile);
  // The store still holds the damaged bytes; its listing stops at the fields.
  const std::string stored = Answer("AT+MPROF=VD");
  EXPECT_EQ(stored.substr(0, 45), "+WSET=0," + std::string(32, 'A') + ",,6\r\n");
  EXPECT_NE(stored.find("+WREG=ZZ\r\n"), std::string::npos) << escape_bytes(stored);
  bytes a, wifi;
  ASSERT_TRUE(ReadSections(module_.store_path(), &a, &wifi));
  // The rebuilt Wi-Fi section never copies past the fields.
  EXPECT_EQ(get_u8(wifi, wifi::sta_ssid_length), 32);
  EXPECT_EQ(get_u8(wifi, wifi::sta_key_length), 64);
}

// ---------------------------------------------------------------- listings

struct help_row {
  // At most 15 characters, because the help test pads by 15 minus this length and a longer name
  // would wrap that unsigned difference. The longest here, AT+MEVTDELAY, has 12.
  const char* command;
  // May be empty but not null: AT+MEVTMSG still gets its line, with only the padding after the
  // name.
  const char* description;
  const char* usage;  // null: none
};

// The rows of the command table that carry a description, in table order.
const help_row kHelpRows[] = {
    {"AT+WJOIN", "WiFi Association", nullptr},
    {"AT+WLEAVE", "WiFi Disassociation", nullptr},
    {"AT+WSCAN", "WiFi Scan", "=<SSID>,<BSSID>,<Channel>"},
    {"AT+WSET2", "WiFi Configuration", "=? or =<WiFiMode>,<SSID>,<BSSID>,<Channel>"},
    {"AT+WSET", "WiFi Configuration(Binary SSID)", "=? or =<WiFiMode>,<SSID>"},
    {"AT+WSEC", "WiFi Security Configuration", "=? or =<WiFiMode>,<SecType>,<PreSharedKey>"},
    {"AT+WNET", "Network Configuration", "=? or =<DHCP>,<IP>,<SN>,<GW>"},
    {"AT+WSTAT", "Get Current WiFi Status", nullptr},
    {"AT+WWPS", "WiFi WPS Association", "=<Mode>,<PinNum>"},
    {"AT+WREG", "Country Configuration", "=? or =<Country>"},
    {"AT+WADNS", "Add DNS Server", "=? or =<DNSServer1>,<DNSServer2>"},
    {"AT+WANT", "Antenna Configuration", "=? or =<Antenna Type> (0:uFL,1:PA,3:Auto)"},
    {"AT+WBGN", "WiFi 802.11bgn mode Configuration", "=? or =<mode> (0:bgn, 1:bg, 2:b)"},
    {"AT+WCHECK", "Check WiFi Association", "=<Option>,<Value>"},
    {"AT+SCON", "Socket Open/Connect", "=? or =<OpenTyp>,<SockTyp>,<R-IP>,<R-Port>,<L-Port>,<D-Mode>"},
    {"AT+SMGMT", "Socket View/Close", "=? or =<SocketID>"},
    {"AT+SSEND", "Send Data", "=<SocketID>,<RemoteIP>,<RemotePort>,<SendSize>"},
    {"AT+SDATA", "Return to Data Mode", nullptr},
    {"AT+SFORM", "Define Data Receive Header Form", "=? or =<Format>,<Start>,<Delim>,<End>,<Cls1>,<Cls2>"},
    {"AT+SDNAME", "DomainName for AT+SCON(if Remote-IP is 0.0.0.0)", "=? or =<DomainName>"},
    {"AT+MPROF", "Profile Management", "=<Action>"},
    {"AT+MFDEF", "Factory Reset", "=FR"},
    {"AT+MRESET", "Reset", nullptr},
    {"AT+MMSG", "Set Message Print Level", "=? or =<Level>"},
    {"AT+MMAC", "Set MAC Address", "=? or =<MAC>"},
    {"AT+MINFO", "Get System Information", nullptr},
    {"AT+MECHO", "Set/Get Echo Mode", "=? or =<Mode>"},
    {"AT+MHELP", "Print Command Description and Usage", nullptr},
    {"AT+MMCUPS", "ToDo", nullptr},
    {"AT+MWIFIPS", "Wi-Fi Power Save Mode Enable/Disable",
     "=? or =<Action>,<Delay> (<Delay> can be used when set 2 of <Action> parameter"},
    {"AT+MTXP", "ToDo", nullptr},
    {"AT+MCERT", "Certificate Management", "=<Read/Write>,<Type>"},
    {"AT+USET", "UART Configuration", "=? or =<BR>,<Parity>,<WordL>,<StopB>,<FlowC>"},
    {"AT+MSPI", "SPI Configuration", "=<STDIOmode>,<Rising/Falling Edge>,<Idle Low/High>,<MSB/LSB First>"},
    {"AT+FPING", "PING Test", "=<RepeatCnt>,<TargetIP>"},
    {"AT+FDNS", "DNS Query", "=<HostName>,<Timeout>"},
    {"AT+FWEBS", "WEB Server Start/Stop", "=? or =<Action>,<Type>"},
    {"AT+FWEBM", "WEB Server Menu", "=? or =Option"},
    {"AT+FGETADC", "Get ADC value(GPIO5)", nullptr},
    {"AT+FSOCK", "SOCKET Extension Option", "=<Option>,<Value>"},
    {"AT+MAIRCMD", "Air Command Option", "=? or =<OpenTyp>,<Port>,<Option>"},
    {"AT+WRFMODE", "RF Interference mode", "=? or =<mode> (0~4)"},
    {"AT+MEVTMSG", "", "=0 or 1"},
    {"AT+MEVTFORM", "Define Event Message Format", "=? or =<Format> (Format 0:no display, 1:full text, 2:code)"},
    {"AT+MEVTDELAY", "Event Message Delay", "=? or =<delay> (10ms~1000ms)"},
    {"AT+DRENOA", "ReSend Connect Event Message", "=? or =<time>,<check-data>"},
};

// Builds the full expected text from the table, so a missing, extra or reordered row fails.
// Descriptions start in column 15: AT+WJOIN has 8 characters and gets 7 spaces. A usage goes on a
// line of its own, indented by 15.
TEST_F(Mgmt, HelpListsEveryDescribedCommand) {
  std::string golden = "Command        Description & Usage\r\n";
  for (const help_row& row : kHelpRows) {
    golden += row.command + std::string(15 - std::strlen(row.command), ' ') + row.description + "\r\n";
    if (row.usage != nullptr) golden += std::string(15, ' ') + row.usage + "\r\n";
  }
  EXPECT_TRUE(Command("AT+MHELP", golden + kOk));
}

// The MAC address is asked for first because it is not a fixed default. The key field of +WSEC is
// expected to be empty, although the factory record does hold a key.
TEST_F(Mgmt, ProfileOfTheFactoryRecord) {
  const std::string mac = RadioMac();
  const std::string golden =
      "+WSET=0,RavioAP,,6\r\n+WSEC=0,WPA2,\r\n+WNET=1,192.168.12.101,255.255.255.0,192.168.12.1\r\n"
      "+WREG=AU\r\n+SCON=O,TSN,,0,5000,1\r\n+SFORM=111111111,7b,2c,7d,0d,0a\r\n+MMSG=2\r\n"
      "+MMAC=" +
      mac +
      "\r\n+USET=115200,N,8,1,N\r\n+MECHO=1\r\n+FWEBS=0,M\r\n"
      "+FGPIO={1,1,3,0},{1,5,3,0},{1,6,3,0},{1,7,3,0},{1,8,3,0}\r\n";
  // VG lists the record in RAM and vd the one in the store. Nothing has been changed yet, so one
  // text fits both. The letters may be upper or lower case but not mixed.
  EXPECT_TRUE(Command("AT+MPROF=VG", golden + kOk));
  EXPECT_TRUE(Command("AT+MPROF=vd", golden + kOk));
  EXPECT_TRUE(Command("AT+MPROF=Vd", kInvalid));
  EXPECT_TRUE(Command("AT+MPROF=?", kInvalid));
}

// Level 3 is set in RAM only, so the two listings differ until L loads the store over RAM and
// brings level 2 back. The save is then shown the other way round, with echo turned off and found
// as 0 in the store file.
TEST_F(Mgmt, ProfileMovesTheRecordBetweenRamAndStore) {
  ASSERT_TRUE(Command("AT+MMSG=3", kOk));
  EXPECT_NE(Answer("AT+MPROF=VD").find("+MMSG=2\r\n"), std::string::npos);
  EXPECT_NE(Answer("AT+MPROF=VG").find("+MMSG=3\r\n"), std::string::npos);
  ASSERT_TRUE(Command("AT+MPROF=L", kOk));
  EXPECT_TRUE(Command("AT+MMSG=?", std::string("2\r\n") + kOk));
  ASSERT_TRUE(Command("AT+MECHO=0", kOk));
  ASSERT_TRUE(module_.send("AT+MPROF=s\r"));
  ASSERT_TRUE(module_.expect(kOk));  // echo is off now
  EXPECT_EQ(get_u8(StoredApp(), app::echo), 0);
}

// ---------------------------------------------------------------- UART

TEST_F(Mgmt, UartSettingsRestartTheModuleOnTheSameLink) {
  // Lower-case parity and flow control are accepted and listed back in upper case. The command
  // saves by itself, as the store file shows without an AT+MPROF=S.
  ASSERT_NO_FATAL_FAILURE(CommandWithRestart("AT+USET=38400,o,8,2,hw"));
  EXPECT_TRUE(Command("AT+USET=?", std::string("38400,O,8,2,HW\r\n") + kOk));
  const bytes a = StoredApp();
  ExpectStoredUart(
      a,
      {.baud = 38400, .word_length = 0x1000, .stop_bits = 0x2000, .parity = 0x600, .mode = 12, .flow_control = 0x300});
}

TEST_F(Mgmt, UartSettingsWithWAreSavedWithoutRestart) {
  // The trailing W saves the settings but leaves the module running: the start count stays at 2,
  // and both the query and the store already give the new values.
  EXPECT_TRUE(Command("AT+USET=115200,E,7,1,N,W", kOk));
  EXPECT_TRUE(Command("AT+USET=?", std::string("115200,E,7,1,N\r\n") + kOk));
  EXPECT_TRUE(module_.expect_nothing_more());
  EXPECT_EQ(module_.starts_seen(), 2u);
  const bytes a = StoredApp();
  // The stored word length depends on parity too: 7 bits with parity E store 0, as 8 bits without
  // parity do after a factory reset, while 8 bits with parity O store 0x1000.
  EXPECT_EQ(get_u16(a, app::uart_word_length), 0);
  EXPECT_EQ(get_u16(a, app::uart_parity), 0x400);
}

TEST_F(Mgmt, UartSettingsRefuseWhatLeavesNoLink) {
  // One fault per line: 7 bits without parity, a zero rate, a rate too high, an unknown parity, 3
  // stop bits, a missing field and an unknown flow control. The query after the loop shows that no
  // refused line was applied in part.
  for (const char* line :
       {"AT+USET=9600,N,7,1,N", "AT+USET=0,N,8,1,N", "AT+USET=5000000,N,8,1,N", "AT+USET=115200,X,8,1,N",
        "AT+USET=115200,N,8,3,N", "AT+USET=115200,N,8,1", "AT+USET=115200,N,8,1,RTS"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(Command(line, kInvalid));
  }
  EXPECT_TRUE(Command("AT+USET=?", std::string("115200,N,8,1,N\r\n") + kOk));
}

// ---------------------------------------------------------------- MAC

TEST_F(Mgmt, MacAddressIsSavedAndSurvivesTheRestart) {
  ASSERT_NO_FATAL_FAILURE(CommandWithRestart("AT+MMAC=02:11:22:aa:bb:cc"));
  EXPECT_EQ(RadioMac(), "02:11:22:AA:BB:CC");
  bytes a, wifi;
  // The address is stored twice, in the app section and in the Wi-Fi section, and the two must
  // agree.
  ASSERT_TRUE(ReadSections(module_.store_path(), &a, &wifi));
  const std::string mac("\x02\x11\x22\xAA\xBB\xCC", 6);
  EXPECT_EQ(get_chars(a, app::mac_address, 6), mac);
  EXPECT_EQ(get_chars(wifi, wifi::mac_address, 6), mac);
  // An address of the wrong length is refused as an invalid parameter, whereas the well-formed
  // group address below gets the plain error answer.
  EXPECT_TRUE(Command("AT+MMAC=02:11:22", kInvalid));
  // A group address is no module's own.
  EXPECT_TRUE(Command("AT+MMAC=03:11:22:AA:BB:CC", "[ERROR]\r\n"));
}

// ---------------------------------------------------------------- watchdog

class WatchdogRestart : public Mgmt {
 protected:
  // The environment setting makes the application stall after a start, which gives the watchdog
  // something to catch.
  WatchdogRestart() : Mgmt(ModuleOptions{"", {}, {"RAVIO_STALL_APP_ON_START=1"}}) {}
  // Left empty so that the test starts the module itself and its start numbers count from that
  // first start.
  void SetUp() override {}
};

// Three starts are expected: the stalled one, the watchdog's, which only reports the reset event,
// and a software reset that brings back normal service. A stall is noticed at most 30 + 19.9 =
// 49.9 s after it begins, so the 70 s wait leaves room for the restart.
TEST_F(WatchdogRestart, StalledApplicationRestartsAndReportsTheReset) {
  ASSERT_TRUE(module_.start());
  ASSERT_TRUE(module_.read_until(kBootBanner));
  // The monitor allows 30 s and looks every 19.9 s.
  ASSERT_TRUE(module_.wait_for_start(2, 70s));
  EXPECT_EQ(module_.start_cause(2), "watchdog reset");
  ASSERT_TRUE(module_.read_until("\r\n[Reset Event]\r\n"));
  ASSERT_TRUE(module_.wait_for_start(3));
  EXPECT_EQ(module_.start_cause(3), "software reset");
  ASSERT_TRUE(module_.read_until(kBootBanner));
  // No link has been chosen in this test so far, so this comes before the first command.
  ASSERT_NO_FATAL_FAILURE(SelectUart());
  EXPECT_TRUE(Command("AT", kOk));
}

}  // namespace
