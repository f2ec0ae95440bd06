/*
 * Turns the field values of the wizard's steps into AT command lines, each ended by "\r\n", and
 * returns them as text without sending anything. The builders insert field texts unescaped, so
 * FieldTextProblem has to pass a text before it goes into a builder. MaskSecrets works on the
 * finished lines and relies on the exact command prefixes and comma order that BuildSecurityLines
 * writes, so the two must change together. No state is kept between calls.
 */
#include "tool/core/wizard/wizard_commands.h"

#include <cctype>
#include <filesystem>

#include "tool/core/script/script_engine.h"
#include "tool/core/wizard/scan_listing.h"

const std::array<const char*, 2> kWifiModeNames = {"Infrastructure", "ad-hoc"};
const std::array<const char*, 3> kAuthenticationNames = {"None", "Open", "Shared with WEP"};
// EapOuterCode and EapInnerCode look codes up by position in these lists, so a reordered or added
// name needs the same change in their tables.
const std::array<const char*, 4> kEapOuterNames = {"Eap-FAST(43)", "Eap-TLS(13)", "Eap-TTLS(21)", "Eap-PEAP(25)"};
const std::array<const char*, 2> kEapInnerNames = {"Eap-MSCHAP(26)", "Eap-GTC(6)"};

namespace {

constexpr const char* kLineEnd = "\r\n";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int EapOuterCode(int position) {
  static const int kCodes[] = {43, 13, 21, 25};
  return position >= 0 && position < 4 ? kCodes[position] : 0;
}

int EapInnerCode(int position) {
  static const int kCodes[] = {26, 6};
  return position >= 0 && position < 2 ? kCodes[position] : 0;
}

// The Wi-Fi mode and authentication positions go out as they are, while the EAP positions are
// translated to codes first. With mode 0, SSID "lab", authentication 2 and only the second key set
// to "k", the lines are AT+WD, AT+WAUTO=0,lab, AT+WAUTH=2 and AT+WWEP2=k.
std::string BuildSecurityLines(const SecurityFields& f) {
  std::string lines = std::string("AT+WD") + kLineEnd;
  lines += "AT+WAUTO=" + std::to_string(f.wifiMode) + "," + f.ssid + kLineEnd;
  lines += "AT+WAUTH=" + std::to_string(f.authentication) + kLineEnd;
  // Key numbers on the line start at 1, and an empty slot is skipped without renumbering the later
  // ones.
  for (size_t i = 0; i < f.wepKeys.size(); ++i) {
    if (!f.wepKeys[i].empty()) lines += "AT+WWEP" + std::to_string(i + 1) + "=" + f.wepKeys[i] + kLineEnd;
  }
  if (!f.passphrase.empty()) lines += "AT+WWPA=" + f.passphrase + kLineEnd;
  if (f.eap) {
    lines += "AT+WEAPCONF=" + std::to_string(EapOuterCode(f.outer)) + "," + std::to_string(EapInnerCode(f.inner)) +
             "," + f.user + "," + f.password + kLineEnd;
  }
  return lines;
}

int WifiModeFromScan(const std::string& mode) { return mode == "ADHOC" ? 1 : 0; }

int AuthenticationFromScan(const std::string& security) { return security == "WEP" ? 2 : 0; }

std::string BuildNetworkLines(const NetworkFields& f) {
  if (f.dhcp) return std::string("AT+NDHCP=1") + kLineEnd;
  return std::string("AT+NDHCP=0") + kLineEnd + "AT+NSET=" + f.address + "," + f.mask + "," + f.gateway + kLineEnd;
}

std::string BuildSerialLines(const SerialFields& f) {
  if (f.keep) return "";
  return "ATB=" + f.baud + ",8,n,1" + kLineEnd;
}

ChannelEnabling ChannelControlsEnabled(const ChannelFields& f) {
  ChannelEnabling on;
  // UDP is tested before the client flag, here as in BuildChannelLines, so the flag has no effect
  // while UDP is chosen.
  if (f.udp) {
    on.server = on.client = on.localPort = false;
  } else if (f.client) {
    on.localPort = false;
  } else {
    on.destinationIp = on.destinationPort = false;
  }
  return on;
}

bool ChannelValid(const ChannelFields& f) {
  // A TCP server needs only its local port. LeadingNumber gives 0 for empty text or text that
  // starts with a letter, so both count as no port.
  if (!f.udp && !f.client) return LeadingNumber(f.localPort) != 0;
  return LeadingNumber(f.destinationPort) != 0 && !f.destinationIp.empty();
}

std::string BuildChannelLines(const ChannelFields& f) {
  std::string line = "AT+NAUTO=";
  if (f.udp) {
    line += "0,0," + f.destinationIp + "," + f.destinationPort;
  } else if (f.client) {
    line += "0,1," + f.destinationIp + "," + f.destinationPort;
  } else {
    // The empty third value holds the place of the destination address: port 4000 gives
    // "1,1,,4000".
    line += "1,1,," + f.localPort;
  }
  return line + kLineEnd;
}

std::string BuildSaveOptionLines(const SaveOptionFields& f) {
  std::string lines = std::string(f.disableUartMessage ? "AT+XDUM=1" : "AT+XDUM=0") + kLineEnd;
  if (f.autoConnectNow) return lines + "ATA" + kLineEnd;
  return lines + "ATC1" + kLineEnd + "AT&W0" + kLineEnd + "AT&Y0" + kLineEnd;
}

std::string SaveDialogFolder(const std::string& wanted) {
  std::error_code error;
  for (std::filesystem::path folder(wanted); !folder.empty(); folder = folder.parent_path()) {
    // The overload with an error code reports an unreadable or missing folder as false instead of
    // throwing, so the climb goes on.
    if (std::filesystem::is_directory(folder, error)) return folder.string();
    // A root folder is its own parent, so without this test the loop would never end when the root
    // is not a directory.
    if (folder == folder.parent_path()) break;
  }
  return {};
}

std::string SaveScriptPath(const std::string& chosen) {
  // Only the last path part is searched for a dot, so one in a folder name does not count:
  // "v1.2/net" becomes "v1.2/net.qtx".
  size_t slash = chosen.find_last_of("/\\");
  std::string name = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "qtx") return chosen;
  }
  return chosen + ".qtx";
}

// Returns the first problem found, as a sentence that starts with the label; empty text passes.
std::string FieldTextProblem(const std::string& label, const std::string& text) {
  if (text.find_first_of("\r\n") != std::string::npos) {
    return label + " holds a line break, which would split the command line.";
  }
  if (text.find('"') != std::string::npos) {
    return label + " holds a double quote (\"), which would end the script's quoted text early.";
  }
  if (text.find_first_of("{}") != std::string::npos) {
    return label + " holds a brace ({ or }), which makes the script skip or never send the line.";
  }
  for (const char* name : kPlaceholderNames) {
    if (text.find(name) != std::string::npos) {
      return label + " holds " + name + ", which the script would replace by a field of the main window.";
    }
  }
  for (const char* slot : {"#SParam", "#NParam"}) {
    if (text.find(slot) != std::string::npos) {
      return label + " holds " + slot + ", which the script would read as one of its own values.";
    }
  }
  return "";
}

std::string MaskSecrets(const std::string& commands) {
  std::string out;
  size_t at = 0;
  while (at < commands.size()) {
    size_t end = commands.find_first_of("\r\n", at);
    if (end == std::string::npos) end = commands.size();
    std::string line = commands.substr(at, end - at);
    // npos means that the line has nothing to hide.
    size_t hideFrom = std::string::npos;
    // Index 8 is the "=" after a one-digit key number, as in "AT+WWEP2=".
    if (StartsWith(line, "AT+WWPA=") || (StartsWith(line, "AT+WWEP") && line.size() > 8 && line[8] == '=')) {
      hideFrom = line.find('=') + 1;
    } else if (StartsWith(line, "AT+WEAPCONF=")) {
      // outer, inner, user, password: the password is all after the third comma.
      size_t comma = line.find('=');
      // Starts at the "=" and steps over three commas. If the user name holds a comma, hiding
      // starts inside the name, so the password is still covered.
      for (int i = 0; i < 3 && comma != std::string::npos; ++i) comma = line.find(',', comma + 1);
      if (comma != std::string::npos) hideFrom = comma + 1;
    }
    if (hideFrom != std::string::npos && hideFrom < line.size()) {
      // Each hidden character becomes one asterisk, so the length of the value stays visible.
      line.replace(hideFrom, std::string::npos, std::string(line.size() - hideFrom, '*'));
    }
    out += line;
    size_t next = end;
    while (next < commands.size() && (commands[next] == '\r' || commands[next] == '\n')) ++next;
    // Line ends are copied as they were. Skipping the whole run of them also moves the loop on
    // when a line is empty.
    out += commands.substr(end, next - end);
    at = next;
  }
  return out;
}

int FindEntryStartingWith(const std::vector<std::string>& entries, const std::string& text) {
  if (text.empty() || entries.empty()) return -1;
  for (size_t step = 0; step < entries.size(); ++step) {
    // With three entries the order is 1, 2, 0; a single entry gives index 0 at once. The check for
    // an empty list above keeps the modulo from dividing by zero.
    size_t i = (1 + step) % entries.size();
    if (StartsWith(entries[i], text)) return static_cast<int>(i);
  }
  return -1;
}
