// The settings pages from outside: one table of forms, the reply each gets
// and what it leaves in the store; the pages that restart the module into
// the network they stored; the AP-mode follow-up that starts the site.
#include <functional>

#include "tests/e2e/web/server/web_site_fixture.h"
#include "tests/harness/peer.h"

namespace web_test {
namespace {

using namespace record_test;

// Reads a text field of fixed size out of a stored record. The text ends at its first NUL; a field
// filled to its last byte has none, find() then gives npos and the whole field is returned.
// Nothing checks the range, so offset + size must lie inside the record.
std::string Text(const bytes& b, size_t offset, size_t size) {
  std::string chars(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + size));
  return chars.substr(0, chars.find('\0'));
}

// Looked for as a part of the reply by the rows for "/s2wconfig_station" and "/s2wconfig"; the AP
// page words its refusal differently and needs kApFail.
constexpr char kSettingFail[] = "value =\"Fail:Setting value is wrong\"";
constexpr char kApFail[] =
    "onclick=\"s2w_config_ap();\"></td>\r\n\t\t<td style=\"color:#ff0000;font:bold 12px/100% "
    "Verdana, Arial, Helvetica, sans-serif\">Fail:Setting value is wrong</td>";
// Compared with the whole reply, so every tab and "\r\n" counts. The restart is asked for by the
// script inside the page, which is why fetching this reply can leave the module running.
constexpr char kRestart[] =
    "<table style=\"margin-left:auto;margin-right:auto;\">\r\n\t<script language=\"JavaScript\" "
    "type=\"text/javascript\">\r\n\t\tWiFi20_Reset();\r\n\t</script>\r\n\t<tr>\r\n\t\t<td style=\"color:#ff0000;"
    "font:bold 12px/100% Verdana, Arial, Helvetica, sans-serif\">Success:It will be restart</td>\r\n\t</tr>\r\n"
    "</table>\r\n";
// Both strings must stand above kForms, whose rows join them into their paths: objects of one
// source file are initialised in the order they are defined.
const std::string kKey64(64, 'a');
// The longest network name the AP page takes; a row below adds one more "N" and expects the
// refusal.
const std::string kName32(32, 'N');

// One request and what must follow from it. SettingsFormsRepliesAndStore fetches the page,
// compares the reply and hands the record from before and after the request to check.
struct form_case {
  std::string page;
  std::string reply;  // a part of the reply body (the whole body when exact)
  // An empty reply needs exact set: find("") succeeds in any body, so a row that expects no text
  // would otherwise pass whatever came back.
  bool exact;
  // Gets both records so that a row can also demand that a setting stayed as it was, not just that
  // a new value arrived.
  std::function<void(const bytes& before, const bytes& after)> check;
};

// Nothing of the record changed.
void Unchanged(const bytes& before, const bytes& after) { EXPECT_EQ(before, after); }

// The rows run from top to bottom on one module with one login, and what a row stores is still
// there for the next. "DH:DHCP" is placed between two static rows so that dhcp goes 0, 1, 0 and
// each step shows a real change. Mind this when inserting or moving rows.
const form_case kForms[] = {
    {"/s2wconfig_station?DH:STATIC/WI:10.0.0.5/GI:10.0.0.1/SM:255.0.0.0^", "value =\"Success\"", false,
     [](const bytes&, const bytes& a) {
       EXPECT_EQ(get_u8(a, app::dhcp), 0);
       // Sixteen bytes hold the longest dotted address, 15 characters, and its NUL. The refused
       // "1234567890.1.2.3" is 16 characters long and would leave no room for that NUL.
       EXPECT_EQ(Text(a, app::ip_address, 16), "10.0.0.5");
       EXPECT_EQ(Text(a, app::gateway, 16), "10.0.0.1");
       EXPECT_EQ(Text(a, app::subnet_mask, 16), "255.0.0.0");
     }},
    {"/s2wconfig_station?DH:DHCP/^", "'../config/scan_page_outer.html'", false,
     [](const bytes&, const bytes& a) { EXPECT_EQ(get_u8(a, app::dhcp), 1); }},
    {"/s2wconfig_station?DH:S^", "value =\"Success\"", false,
     [](const bytes&, const bytes& a) { EXPECT_EQ(get_u8(a, app::dhcp), 0); }},
    {"/s2wconfig_station?DH:STATIC/WI:10.0.0.300^", kSettingFail, false, Unchanged},
    {"/s2wconfig_station?DH:DHCPX^", kSettingFail, false, Unchanged},
    {"/s2wconfig_station?DH:STATIC/WI:1234567890.1.2.3^", kSettingFail, false, Unchanged},
    {"/s2wconfig?PT:TCN/DI:192.168.12.2/DP:6000/SP:7000/CM:conn_setting/MD:AP^",
     "onclick=\"document.location.href='../s2web/conn_setting_apmode.html'\"", false,
     [](const bytes&, const bytes& a) {
       EXPECT_EQ(Text(a, app::scon_socket_type, 4), "TCN");
       EXPECT_EQ(Text(a, app::scon_remote_ip, 16), "192.168.12.2");
       // Ports are kept in 16 bits. Rows further down expect 0 and 65536 to be refused, the values
       // just outside 1 to 65535.
       EXPECT_EQ(get_u16(a, app::scon_remote_port), 6000);
       EXPECT_EQ(get_u16(a, app::scon_local_port), 7000);
       EXPECT_EQ(get_u8(a, app::wifi_mode), 1);
       // The form has no item for this field or for the data mode below; the page fills in both by
       // itself.
       EXPECT_EQ(Text(a, app::scon_open_type, 3), "S");
       EXPECT_EQ(get_u8(a, app::scon_data_mode), 1);
     }},
    {"/s2wconfig?PT:TSN/DP:5000/SP:5000/CM:conn_setting^", "'../s2web/conn_setting_apmode.html'", false,
     [](const bytes&, const bytes& a) { EXPECT_EQ(get_u8(a, app::wifi_mode), 1); }},
    {"/s2wconfig?PT:TSN/CM:conn_setting/MD:STATION^", "'../s2web/conn_setting_station.html'", false,
     [](const bytes&, const bytes& a) { EXPECT_EQ(get_u8(a, app::wifi_mode), 0); }},
    {"/s2wconfig?PT:TSN/CM:wps_pin/MD:STATION^", "'../s2web/wps_pin.html'", false,
     [](const bytes&, const bytes& a) { EXPECT_EQ(get_u8(a, app::dhcp), 1); }},
    {"/s2wconfig?PT:TSN/CM:other^", "", true,
     [](const bytes&, const bytes& a) { EXPECT_EQ(Text(a, app::scon_open_type, 3), "S"); }},
    {"/s2wconfig?PT:XYZ/CM:conn_setting/MD:AP^", kSettingFail, false, Unchanged},
    {"/s2wconfig?PT:TSNX^", kSettingFail, false, Unchanged},
    {"/s2wconfig?PT:TSN/CM:conn_setting/MD:^", kSettingFail, false, Unchanged},
    {"/s2wconfig?PT:TSN/DP:0^", kSettingFail, false, Unchanged},
    {"/s2wconfig?PT:TSN/SP:65536^", kSettingFail, false, Unchanged},
    {"/s2wconfig?PT:TSN/DI:1.2.3^", kSettingFail, false, Unchanged},
    {"/s2wconfig_ap?SD:" + kName32 + "/WI:192.168.12.1/GI:192.168.12.1/SM:255.255.255.0/SS:WPA2/PK:" + kKey64 + "^",
     kRestart, true,
     [](const bytes& b, const bytes& a) {
       // 33 bytes are the 32 characters of kName32 and the closing NUL.
       EXPECT_EQ(Text(a, app::ap_ssid, 33), kName32);
       // 0x400006 is 4194310 in decimal, the number the scan page prints beside "WPA2_MIXED".
       EXPECT_EQ(get_u32(a, app::ap_security), 0x400006u);
       EXPECT_EQ(get_u8(a, app::ap_key_length), 64);
       // The key is taken by its length instead of through Text(), so the comparison covers
       // exactly 64 bytes and does not depend on a NUL behind them.
       EXPECT_EQ(std::string(a.begin() + app::ap_key, a.begin() + app::ap_key + 64), kKey64);
       // The form names no channel, so saving the page must keep the stored one; this is the one
       // row that needs the earlier record for a single field.
       EXPECT_EQ(get_u8(a, app::ap_channel), get_u8(b, app::ap_channel));
     }},
    {"/s2wconfig_ap?SD:" + kName32 + "N/SS:OPEN^", kApFail, false, Unchanged},
    {"/s2wconfig_ap?SD:Open/PK:abc/SS:OPEN^", kRestart, true,
     [](const bytes&, const bytes& a) {
       EXPECT_EQ(Text(a, app::ap_ssid, 33), "Open");
       EXPECT_EQ(get_u32(a, app::ap_security), 0u);
       // The form did send "PK:abc", but an open network keeps no key: the first key byte is 0.
       // The item order matters for other types too, as "PK:" ahead of "SS:WPA2" is refused below.
       EXPECT_EQ(get_u8(a, app::ap_key), 0);
     }},
    {"/s2wconfig_ap?SD:Wep/SS:wep/PK:abcde^", kRestart, true,
     [](const bytes&, const bytes& a) {
       // The type was sent as "wep", in lower case, and is stored as the same kind of number as
       // the other types, here 1.
       EXPECT_EQ(get_u32(a, app::ap_security), 1u);
       // "abcde" counts as five plain characters. Six characters are refused in a later row.
       EXPECT_EQ(get_u8(a, app::ap_key_length), 5);
     }},
    {"/s2wconfig_ap?SD:Short/SS:WPA2/PK:short^", kApFail, false, Unchanged},
    {"/s2wconfig_ap?SD:Order/PK:abcdefgh/SS:WPA2^", kApFail, false, Unchanged},
    {"/s2wconfig_ap?SD:Wep/SS:WEP/PK:abcdef^", kApFail, false, Unchanged},
    {"/s2wconfig_ap?SD:Bad/SS:WPA3^", kApFail, false, Unchanged},
    {"/s2wconfig_ap?SD:a%2Fb/SS:OPEN^", kApFail, false, Unchanged},
    {"/s2wconfig_ap?SD:Caret/SS:WPA2/PK:pass%5Eword-1^", kApFail, false, Unchanged},
    {"/s2wconfig_ap?SD:Addr/WI:192.168.12.256^", kApFail, false, Unchanged},
    {"/s2w_user_info_setting?CI:" RAVIO_WEB_LOGIN_TEXT "/CP:" RAVIO_WEB_LOGIN_TEXT "/NI:" + std::string(21, 'u') +
         "/NP:x^",
     "Fail:User Information is wrong", false, Unchanged},
    {"/s2w_user_info_setting?CI:" RAVIO_WEB_LOGIN_TEXT "/CP:wrong/NI:new/NP:newpass^", "Fail:User Information is wrong",
     false, Unchanged},
    {"/s2w_user_info_setting?CI:" RAVIO_WEB_LOGIN_TEXT "/NI:new/NP:newpass^", "Fail:User Information is wrong", false,
     Unchanged},
    {"/s2w_user_info_setting?CI:" RAVIO_WEB_LOGIN_TEXT "/CP:" RAVIO_WEB_LOGIN_TEXT "/NI:a%2Fb/NP:c^",
     "Fail:User Information is wrong", false, Unchanged},
    {"/s2w_user_info_setting?CI:" RAVIO_WEB_LOGIN_TEXT "/CP:" RAVIO_WEB_LOGIN_TEXT "/NI:admin2/NP:secret2^",
     "Success:User Information is changed. It will be restart. Web Server stopped", false,
     [](const bytes&, const bytes& a) {
       // 21 bytes leave 20 characters for the name and one for the NUL, which is why the row with
       // 21 times "u" is refused.
       EXPECT_EQ(Text(a, app::web_user, 21), "admin2");
       EXPECT_EQ(Text(a, app::web_password, 21), "secret2");
     }},
    {"/s2w_serial_setting?BR:abc/PR:N/WL:8/SB:1/FC:N^", "Fail:Setting value is wrong", false, Unchanged},
    {"/s2w_serial_setting?BR:123456789012/PR:N/WL:8/SB:1/FC:N^", "Fail:Setting value is wrong", false, Unchanged},
    {"/s2w_serial_setting?BR:9600/PR:N/WL:8/SB:1/FC:N^", "Success:It will be restart. Web Server stopped", false,
     [](const bytes&, const bytes& a) { EXPECT_EQ(get_u32(a, app::uart_baud), 9600u); }},
    // A text the site stores holds no control character: it would be
    // printed inside the module's answers, where "\r\n[OK]\r\n" reads as a result.
    {"/s2w_user_info_setting?CI:" RAVIO_WEB_LOGIN_TEXT "/CP:" RAVIO_WEB_LOGIN_TEXT "/NI:a%0D%0A%5BOK%5D%0D%0A/NP:x^",
     "Fail:User Information is wrong", false, Unchanged},
    {"/s2w_user_info_setting?CI:" RAVIO_WEB_LOGIN_TEXT "/CP:" RAVIO_WEB_LOGIN_TEXT "/NI:admin3/NP:pass%1B%5B2J^",
     "Fail:User Information is wrong", false, Unchanged},
    {"/s2wconfig_ap?SD:Two%0D%0ALines/SS:OPEN^", kApFail, false, Unchanged},
    {"/s2wconfig_ap?SD:Tab%09AP/SS:OPEN^", kApFail, false, Unchanged},
    {"/s2wconfig_ap?SD:Keyed/SS:WPA2/PK:pass%0D%0Aword^", kApFail, false, Unchanged},
    {"/s2wconfig_station?DH:STATIC/WI:10.0.0.5%0D%0A^", kSettingFail, false, Unchanged},
    {"/s2wconfig?PT:TCN/DI:%0D192.168.12.2/CM:conn_setting/MD:AP^", kSettingFail, false, Unchanged},
    // A form without its closing "^": the request's rest would run into its last item.
    {"/s2wconfig_station?DH:DHCP/", kSettingFail, false, Unchanged},
    {"/s2wconfig?PT:TSN/CM:conn_setting/MD:STATION", kSettingFail, false, Unchanged},
    {"/s2wconfig_ap?SD:NoEnd/SS:OPEN", kApFail, false, Unchanged},
    {"/s2w_user_info_setting?CI:" RAVIO_WEB_LOGIN_TEXT "/CP:" RAVIO_WEB_LOGIN_TEXT "/NI:admin4/NP:secret4",
     "Fail:User Information is wrong", false, Unchanged},
    {"/s2w_serial_setting?BR:19200/PR:N/WL:8/SB:1/FC:N", "Fail:Setting value is wrong", false, Unchanged},
    {"/config_save?v00=x&", "Config saved", true, Unchanged},
    {"/gpio_config_save?GPIO_1,OUTPUT,HIGH&GPIO9,INPUT,LOW&^", "Success:GPIO Setting is changed", false, Unchanged},
};

// Runs the table under a single login. A restart in the middle would end the token, and the rows
// behind it would get the login refusal instead of their replies.
TEST_F(WebSiteTest, SettingsFormsRepliesAndStore) {
  const std::string cookie = Login();
  for (const form_case& form : kForms) {
    // Many rows share Unchanged, so a failure there reports the same source position for all of
    // them; the trace adds the page that caused it.
    SCOPED_TRACE(form.page);
    // Taken anew for each row, because earlier rows have already changed the store.
    const bytes before = StoredApp();
    const std::string body = Generator(form.page, cookie);
    if (form.exact) {
      EXPECT_EQ(body, form.reply);
    } else {
      EXPECT_NE(body.find(form.reply), std::string::npos) << body;
    }
    // Runs even if the reply was wrong, since the EXPECT above does not end the test: a failing
    // row shows both its reply and its effect on the store.
    form.check(before, StoredApp());
  }
  // Several replies announce a restart, yet the module must still answer here: saving a form and
  // restarting are separate steps.
  EXPECT_TRUE(Command("AT", kOk)) << "no page restarted the module by itself";
}

// Each value of the serial page is one setting: a comma inside one carries
// nothing into the settings behind it, nor into the choice of a restart.
TEST_F(WebSiteTest, SerialSettingValuesStayWholeFields) {
  const std::string cookie = Login();
  const bytes before = StoredApp();
  // "%2C" decodes to a comma. Joined with commas, the first form would read 9600,N,8,1,N,x,y: five
  // valid settings from the baud rate alone, with the real values pushed behind them. The second
  // would read 9600,N,8,1,N,W and gain a sixth value.
  for (const char* page : {"/s2w_serial_setting?BR:9600%2CN%2C8/PR:1/WL:N/SB:x/FC:y^",
                           "/s2w_serial_setting?BR:9600/PR:N/WL:8/SB:1/FC:N%2CW^"}) {
    SCOPED_TRACE(page);
    const std::string body = Generator(page, cookie);
    EXPECT_NE(body.find("Fail:Setting value is wrong"), std::string::npos) << body;
    // The whole record is compared, so a value that slipped into a neighbouring setting shows up
    // as well.
    EXPECT_EQ(StoredApp(), before);
  }
  EXPECT_TRUE(Command("AT", kOk)) << "the page restarted the module";
}

// The BRAXVELIN variant: its own next pages and notices, and the host-link
// settings it forces into what the AP page stores.
TEST_F(WebSiteTest, BraxvelinVariantPages) {
  // Has to come before the login, because the login reply already names the variant's own main
  // page.
  ASSERT_TRUE(Command("AT+MCUSTOM=BRAXVELIN", kOk));
  const std::string login = Generator("/s2wlogin?UN:" RAVIO_WEB_LOGIN_TEXT "/PW:" RAVIO_WEB_LOGIN_TEXT "^");
  EXPECT_NE(login.find("location.href = '../customWeb/Braxvelin/main_BX.html'"), std::string::npos) << login;
  // Cuts the cookie out of the reply just checked: 12 characters of "ravio_token=" and the 32 of
  // the token.
  const std::string cookie = "Cookie: " + login.substr(login.find("ravio_token="), 12 + 32);
  EXPECT_NE(Generator("/s2wconfig?PT:TSN/CM:conn_setting/MD:STATION^", cookie).find("'./conn_setting_station_BX.html'"),
            std::string::npos);
  EXPECT_EQ(get_u8(StoredApp(), app::scon_data_mode), 0);
  EXPECT_NE(Generator("/s2wconfig_station?DH:DHCP/^", cookie).find("'./scan_page_outer_BX.html'"), std::string::npos);
  EXPECT_NE(Generator("/s2wconfig_ap?SD:KORDA_PRT/SS:OPEN^", cookie).find("Success:WLAN Interface will be restart"),
            std::string::npos);
  // The AP form above sent just a name and a type, so the baud rate, flow control, message level
  // and flags checked next come from the page itself.
  const bytes app = StoredApp();
  EXPECT_EQ(get_u32(app, app::uart_baud), 460800u);
  EXPECT_EQ(get_u16(app, app::uart_flow_control), 0x300);
  EXPECT_EQ(get_u8(app, app::message_level), 2);
  // The flags are stored as nine characters "1" and "0", not as numbers, and are read by their
  // length.
  EXPECT_EQ(std::string(app.begin() + app::sform_flags, app.begin() + app::sform_flags + 9), "110001110");
  EXPECT_NE(Generator("/get_info_ota?", cookie).find("WLAN Interface will be restart. Web Server stopped."),
            std::string::npos);
}

// elem_num and the "v" field count the slots from 0 and are not pin numbers: the last of the five
// is number 04 but drives GPIO_8. The first and the last slot stand for the list.
TEST_F(WebSiteTest, GpioPagesListTheFiveSlots) {
  const std::string cookie = Login();
  const std::string page = Generator("/s2web/gpio_control_get.html", cookie);
  const char* expected[] = {
      "var elem_num = 00;\n var labelname = \"GPIO_1\";\n var fieldname  = \"v00\";\n var "
      "gpio_mode = \"OUTPUT\";\n",
      "var elem_num = 04;\n var labelname = \"GPIO_8\";\n var fieldname  = \"v04\""};
  for (const char* text : expected) EXPECT_NE(page.find(text), std::string::npos) << text;
  // The closing tags show that the page went on past its list to the end of the form.
  EXPECT_NE(page.find("\t\t</tbody>\r\n\t</table>\r\n</form>\r\n"), std::string::npos);
  const std::string set = Generator("/s2web/gpio_control_set.html", cookie);
  EXPECT_NE(set.find("function save_settings()"), std::string::npos);
  EXPECT_NE(set.find("gpio_config_res"), std::string::npos);
}

// Slots whose name has no "_" or names another pin than the stored slot's
// are skipped; a form without its closing "^" sets up none.
TEST_F(WebSiteTest, GpioSaveSetsUpTheNamedSlots) {
  const std::string cookie = Login();
  // Returns everything the module printed up to its OK, so two calls can be compared as text.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  const auto slots = [this] {
    std::string answer;
    EXPECT_TRUE(module_.send("AT+FGPIO=?\r"));
    EXPECT_TRUE(module_.read_until(kOk, 5s, &answer));
    return answer;
  };
  const std::string before = slots();
  EXPECT_NE(Generator("/gpio_config_save?GPIO_1,INPUT,LOW&GPIO_5,OUTPUT,HIGH&", cookie)
                .find("Success:GPIO Setting is changed"),
            std::string::npos);
  // The reply reports success although the form lacked its "^", so only the slots themselves tell
  // that nothing was set up.
  EXPECT_EQ(slots(), before);
  const std::string body = Generator(
      "/gpio_config_save?GPIO_1,INPUT,LOW&GPIO_5,OUTPUT,HIGH&GPIO6,INPUT,LOW&GPIO_2,INPUT,LOW&GPIO_8,OUTPUT,LOW&^",
      cookie);
  EXPECT_NE(body.find("Success:GPIO Setting is changed"), std::string::npos) << body;
  // Items pair with the stored slots by position. GPIO_1 turns into {0,1,0,1} and GPIO_5 into
  // {1,5,3,1}. The third item, "GPIO6", has no "_", and the fourth names pin 2 where the slot
  // holds pin 7, so those two slots stay as they were.
  EXPECT_TRUE(Command("AT+FGPIO=?", "{0,1,0,1},{1,5,3,1},{1,6,3,0},{1,7,3,0},{1,8,3,0}\r\n[OK]\r\n"));
}

TEST_F(WebSiteTest, OtaNoticeNamesTheAccessPoint) {
  const std::string cookie = Login();
  const std::string body = Generator("/get_info_ota?", cookie);
  EXPECT_NE(body.find("Start_OTA();"), std::string::npos);
  // The "\r\n" behind the name is part of the expected text, so nothing may follow the last digit.
  EXPECT_NE(body.find("Ravio800 will be restart. Web Server stopped. Reconnect to RAVIO_OTA_020000ABCDEF\r\n"),
            std::string::npos)
      << body;
}

// "/ota_go" hands the module to the boot loader's upload mode; the page's
// request never gets a reply, so it is left running.
TEST_F(WebSiteTest, OtaGoHandsOverToTheBootLoader) {
  const std::string cookie = Login();
  // Started as a Peer, not through RunPeer, which hands back the program's output and would have
  // to wait for a reply that does not come.
  Peer request({ProgramPath("curl"), "-s", "--max-time", "60", "-H", cookie, Url("/ota_go?")});
  // The boot loader's prompt.
  EXPECT_TRUE(module_.read_until("CCCC", 15s));
}

// "/wps_go" leaves the network, runs WPS by push button, stores what it
// receives and restarts.
TEST_F(WebSiteTest, WpsGoStoresTheCredentialsAndRestarts) {
  const std::string cookie = Login();
  // Stores a different name first, so that "WebNet" in the store at the end can have come from WPS
  // alone.
  ASSERT_TRUE(Command("AT+WSET=0,Elsewhere", kOk));
  ASSERT_TRUE(Command("AT+MPROF=S", kOk));
  ASSERT_TRUE(module_.control_ok("wps-open WebNet"));
  // Read before the request goes out. Taken afterwards, the count might already include the
  // restart, and the wait would be for one more that does not happen.
  const uint32_t next_start = module_.starts_seen() + 1;
  Peer request({ProgramPath("curl"), "-s", "--max-time", "60", "-H", cookie, Url("/wps_go")});
  ASSERT_TRUE(module_.wait_for_start(next_start, 60s));
  const bytes app = StoredApp();
  EXPECT_EQ(Text(app, app::sta_ssid, 33), "WebNet");
  // Ten is the length of "web-pass-1", the key the connect test gives for the same network.
  EXPECT_EQ(get_u8(app, app::sta_key_length), 10);
}

// "/connect" stores the network, the key in the Wi-Fi section's form, and
// restarts; the module comes back joined to it.
TEST_F(WebSiteTest, ConnectStoresTheNetworkAndRestartsIntoIt) {
  const std::string cookie = Login();
  // The page writes to two sections, so both are kept for comparison: a refusal halfway through
  // must not leave one of them changed.
  const bytes app_before = StoredApp();
  const bytes wifi_before = StoredWifi();
  // Refused items: nothing saved, no reply body, no restart.
  for (const std::string& page : std::vector<std::string>{
           "/connect?ax0=WebNet", "/connect?as5=WebNet", "/connect?as0=W+^&at0=1+^&ap0=abcdef",
           "/connect?as0=W+^&at0=1+^&ap0=0g0B0c0D0e", "/connect?as0=W+^&at0=4194308+^&ap0=short",
           "/connect?as0=Web%0DNet+^&at0=0+^&ap0=", "/connect?as0=WebNet+^&at0=4194308+^&ap0=web-pass%1B1",
           "/connect?as0=" + std::string(33, 'x') + "+^&at0=0+^&ap0="}) {
    // An accepted request further down has an empty body too. The refusal is therefore proved by
    // the two unchanged sections and by the module still answering.
    EXPECT_EQ(Generator(page, cookie), "") << page;
  }
  EXPECT_EQ(StoredApp(), app_before);
  EXPECT_EQ(StoredWifi(), wifi_before);
  ASSERT_TRUE(Command("AT", kOk));

  const uint32_t next_start = module_.starts_seen() + 1;
  // The items for name, type and key carry the same index, 0, and the name and type end in "+^".
  // The type is decimal: 4194308 is 0x400004, the value looked for in both sections below.
  EXPECT_EQ(Generator("/connect?as0=WebNet+^&at0=4194308+^&ap0=web-pass-1", cookie), "");
  ASSERT_TRUE(module_.wait_for_start(next_start, 15s));
  const bytes wifi = StoredWifi();
  // This section keeps the length beside the name, so the name is read as exactly six bytes and no
  // NUL is expected.
  EXPECT_EQ(get_u8(wifi, wifi::sta_ssid_length), 6);
  EXPECT_EQ(std::string(wifi.begin() + wifi::sta_ssid, wifi.begin() + wifi::sta_ssid + 6), "WebNet");
  EXPECT_EQ(get_u32(wifi, wifi::sta_security), 0x400004u);
  EXPECT_EQ(get_u8(wifi, wifi::sta_key_length), 10);
  const bytes app = StoredApp();
  // The other section holds its own copy of the network. Name, type and key length must agree with
  // the ones just read.
  EXPECT_EQ(Text(app, app::sta_ssid, 33), "WebNet");
  EXPECT_EQ(get_u32(app, app::sta_security), 0x400004u);
  EXPECT_EQ(get_u8(app, app::sta_key_length), 10);
  EXPECT_EQ(get_u8(app, app::wifi_mode), 0);
  // The start is counted before the module is ready for commands, so the test waits for the banner
  // before it sends one.
  ASSERT_TRUE(module_.read_until(kBootBanner, 10s));
  // The command names no network: the join has to work from what the page stored.
  ASSERT_TRUE(module_.send("AT+WJOIN\r"));
  EXPECT_TRUE(module_.read_until("Successfully joined : WebNet", 10s));
}

TEST_F(WebSiteTest, ConnectTurnsHexWepKeysIntoBytes) {
  const std::string cookie = Login();
  const uint32_t next_start = module_.starts_seen() + 1;
  EXPECT_EQ(Generator("/connect?as0=Wep+^&at0=1+^&ap0=0a0B0c0D0e", cookie), "");
  ASSERT_TRUE(module_.wait_for_start(next_start, 15s));
  const bytes wifi = StoredWifi();
  // Ten hex digits make five key bytes, and two bytes stand before them, which gives 7. A WPA key
  // such as "web-pass-1" is stored with its plain length of 10.
  EXPECT_EQ(get_u8(wifi, wifi::sta_key_length), 7);
  // The second byte, 0x05, equals the number of key bytes behind it. The explicit 7 is needed
  // because the expected text begins with a zero byte, at which a plain literal would end.
  EXPECT_EQ(std::string(wifi.begin() + wifi::sta_key, wifi.begin() + wifi::sta_key + 7),
            std::string("\x00\x05\x0a\x0b\x0c\x0d\x0e", 7));
}

TEST_F(WebSiteTest, ResetPageRestartsWithoutABody) {
  const std::string cookie = Login();
  const uint32_t next_start = module_.starts_seen() + 1;
  EXPECT_EQ(Generator("/s2w_reset?", cookie), "");
  ASSERT_TRUE(module_.wait_for_start(next_start, 15s));
  // The token died with the restart: a new site refuses it.
  ASSERT_TRUE(module_.read_until(kBootBanner, 10s));
  // The site has to be up again on the station's address before the old cookie can be tried;
  // without it there would be no reply to compare.
  ASSERT_TRUE(JoinStation());
  ASSERT_TRUE(StartSite());
  EXPECT_EQ(Generator("/s2web_main?", cookie), kLoginFail);
}

// The AP-mode launch restarts into a soft AP whose follow-up starts the site there.
TEST_F(WebSiteTest, ApModeFollowUpServesTheSiteOnTheSoftAp) {
  const uint32_t next_start = module_.starts_seen() + 1;
  // The OK arrives before the restart. No further command is sent in this test, so whatever serves
  // later was started by the module itself.
  ASSERT_TRUE(Command("AT+FWEBS=1,F", kOk));
  ASSERT_TRUE(module_.wait_for_start(next_start, 15s));
  const std::string softap_host = softap_prefix_ + ".1";
  // The server listens on port 80 moved by kPortOffset. It comes up some time after the start was
  // counted, hence the wait.
  ASSERT_TRUE(WaitTcpListening(softap_host, static_cast<uint16_t>(80 + kPortOffset), 15s));
  const std::string reply =
      RunPeer({ProgramPath("curl"), "-s", "-i", "--max-time", "20", "http://" + softap_host + ":" + HttpPort() + "/x"});
  // "-i" puts the headers into the output, so the comparison covers the complete reply.
  EXPECT_EQ(reply, kRedirect);
  const std::string dig =
      RunPeer({ProgramPath("dig"), "-p", DnsPort(), "@" + softap_host, "+tries=1", "+time=3", "config.ravio800.lan"});
  // The redirector must give the module's own soft AP address, which differs from the station
  // address it answers with in station mode.
  EXPECT_NE(dig.find("IN\tA\t192.168.12.1"), std::string::npos) << dig;
}

}  // namespace
}  // namespace web_test
