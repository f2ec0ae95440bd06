// The older module's command lines that steps 3 to 7 of the wizard build from
// their fields, the checks on those fields, and the small rules the pages
// share (list preselection, the saved script's extension).
#pragma once
#include <array>
#include <string>
#include <vector>

// Step 3: Wi-Fi security. List positions: -1 when nothing is selected.
struct SecurityFields {
  std::string ssid;
  int wifiMode = 0;        // 0 Infrastructure, 1 ad-hoc
  int authentication = 0;  // 0 None, 1 Open, 2 Shared with WEP
  std::array<std::string, 4> wepKeys;
  std::string passphrase;
  bool eap = false;
  int outer = 0;  // Eap-FAST(43), Eap-TLS(13), Eap-TTLS(21), Eap-PEAP(25)
  int inner = 0;  // Eap-MSCHAP(26), Eap-GTC(6)
  std::string user;
  std::string password;
};
extern const std::array<const char*, 2> kWifiModeNames;
extern const std::array<const char*, 3> kAuthenticationNames;
extern const std::array<const char*, 4> kEapOuterNames;
extern const std::array<const char*, 2> kEapInnerNames;
int EapOuterCode(int position);  // 0 when nothing is selected
int EapInnerCode(int position);
std::string BuildSecurityLines(const SecurityFields& fields);
// What step 3 shows when it is entered, from the row chosen in step 2.
int WifiModeFromScan(const std::string& mode);            // "ADHOC": 1, else 0
int AuthenticationFromScan(const std::string& security);  // "WEP": 2, else 0

// Step 4: addressing.
struct NetworkFields {
  bool dhcp = true;
  std::string address, mask, gateway;
};
std::string BuildNetworkLines(const NetworkFields& fields);

// Step 5: the serial line.
struct SerialFields {
  bool keep = true;  // "Don't need to change serial option"
  std::string baud;
};
std::string BuildSerialLines(const SerialFields& fields);

// Step 6: the serial-to-Wi-Fi channel.
struct ChannelFields {
  bool udp = false;
  bool client = false;
  std::string destinationIp;
  std::string destinationPort;
  std::string localPort = "4000";
};
// The controls the protocol and mode leave enabled.
struct ChannelEnabling {
  bool server = true, client = true, destinationIp = true, destinationPort = true, localPort = true;
};
ChannelEnabling ChannelControlsEnabled(const ChannelFields& fields);
// True when the settings make a usable channel (else "Invalid Configuration").
bool ChannelValid(const ChannelFields& fields);
std::string BuildChannelLines(const ChannelFields& fields);

// Step 7: what happens with the configuration.
struct SaveOptionFields {
  bool disableUartMessage = true;
  bool autoConnectNow = true;  // else: save and auto-connect on next reboot
};
std::string BuildSaveOptionLines(const SaveOptionFields& fields);

// Step 8: the chosen file gets ".qtx" unless its extension is qtx in any case.
std::string SaveScriptPath(const std::string& chosen);
// The save dialog's filters, "name|patterns|name|patterns". The scripts'
// patterns (globs, ";" between them, the first giving the extension) show a
// script whatever the case of its extension, as the Script list does.
constexpr const char* kSaveScriptWildcard = "OstrelScript (*.qtx)|*.qtx;*.[qQ][tT][xX]|All Files(*.*)|*.*";
// Where the save dialog starts: the folder asked for when it exists, else
// the nearest folder above it that does; nothing is created for it.
std::string SaveDialogFolder(const std::string& wanted);

// Why a field's text may not go into a command line or script text, or ""
// when it may: line breaks, double quotes and braces would change the script
// the text lands in, and the engine's placeholders and slot names would be
// replaced in it.
std::string FieldTextProblem(const std::string& label, const std::string& text);

// The lines with the values of keys, passphrases and passwords hidden, for
// showing on screen.
std::string MaskSecrets(const std::string& commands);

// The entry that begins with the text, searched from the second entry on and
// wrapping round to the first; -1 when none (or the text is empty).
int FindEntryStartingWith(const std::vector<std::string>& entries, const std::string& text);
