// Reads the air file with toml++. Every problem is reported as
// "<file>:<line>: <field>: <what is wrong>" so a test author finds it at once;
// unknown fields are errors too, since a misspelt field would otherwise be
// silently replaced by its default.
#include "platform/air/air_file.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

#include "host/regular_file.h"
#include "platform/net/address_text.h"
#include "platform/radio/radio_types.h"

namespace {

// What fail_at throws and air_parse catches. It carries the finished message, so the readers in
// between pass no error codes back.
struct air_error {
  std::string text;
};

// Handed down through the readers so that fail_at can name the source: the path for a file,
// "built-in air" for the default, "air" when air_parse gets a null name.
struct parse_context {
  std::string name;
};

[[noreturn]] void fail_at(const parse_context& ctx, const toml::source_region& where, const std::string& field,
                          const std::string& what) {
  std::ostringstream text;
  text << ctx.name << ":" << where.begin.line << ": " << field << ": " << what;
  throw air_error{text.str()};
}

// Looks at the keys of this one table; nested tables such as lease are checked by their own
// readers. A field newly read somewhere has to join the caller's list too, or a file that uses it
// is refused here before its value is looked at.
void reject_unknown_keys(const parse_context& ctx, const toml::table& table, const std::string& prefix,
                         std::initializer_list<std::string_view> known) {
  for (auto&& [key, node] : table) {
    bool found = false;
    for (auto k : known) found = found || key.str() == k;
    if (!found) fail_at(ctx, node.source(), prefix + std::string(key.str()), "unknown field");
  }
}

std::string field_name(const std::string& prefix, std::string_view key) { return prefix + std::string(key); }

const toml::node* find(const toml::table& table, std::string_view key) { return table.get(key); }

// The fallback is returned unchecked. Callers that compare the result with a set of words pass a
// fallback from that set, so a refused word must have come from the file and find(...)->source()
// has a node to point at. Where the fallback itself would be refused, as with an AP's ssid, the
// caller tests find first.
std::string get_string(const parse_context& ctx, const toml::table& table, const std::string& prefix,
                       std::string_view key, const std::string& fallback) {
  const toml::node* node = find(table, key);
  if (!node) return fallback;
  if (!node->is_string()) fail_at(ctx, node->source(), field_name(prefix, key), "must be a text");
  return std::string(node->as_string()->get());
}

// Both bounds are inclusive. Callers cast the result to narrower types without looking again, so
// the bounds must fit the target: 1-196 for a uint8_t channel, for instance. The fallback skips
// the range test. TOML keeps floats apart from integers, so 5.0 is refused.
int64_t get_integer(const parse_context& ctx, const toml::table& table, const std::string& prefix, std::string_view key,
                    int64_t fallback, int64_t low, int64_t high) {
  const toml::node* node = find(table, key);
  if (!node) return fallback;
  if (!node->is_integer()) fail_at(ctx, node->source(), field_name(prefix, key), "must be a whole number");
  int64_t value = node->as_integer()->get();
  if (value < low || value > high) {
    fail_at(ctx, node->source(), field_name(prefix, key),
            "must be " + std::to_string(low) + "-" + std::to_string(high));
  }
  return value;
}

bool get_bool(const parse_context& ctx, const toml::table& table, const std::string& prefix, std::string_view key,
              bool fallback) {
  const toml::node* node = find(table, key);
  if (!node) return fallback;
  if (!node->is_boolean()) fail_at(ctx, node->source(), field_name(prefix, key), "must be true or false");
  return node->as_boolean()->get();
}

uint32_t get_ipv4(const parse_context& ctx, const toml::table& table, const std::string& prefix, std::string_view key,
                  uint32_t fallback) {
  const toml::node* node = find(table, key);
  if (!node) return fallback;
  uint32_t address = 0;
  if (!node->is_string() || !air_parse_ipv4(std::string(node->as_string()->get()), &address)) {
    fail_at(ctx, node->source(), field_name(prefix, key), "must be an IPv4 address text like \"192.168.12.1\"");
  }
  return address;
}

// Leaves mac alone when the key is missing, so callers put their default there first. read_event
// has no default and calls this only when the key exists.
void get_mac(const parse_context& ctx, const toml::table& table, const std::string& prefix, std::string_view key,
             uint8_t mac[6]) {
  const toml::node* node = find(table, key);
  if (!node) return;
  if (!node->is_string() || !air_parse_mac(std::string(node->as_string()->get()), mac)) {
    fail_at(ctx, node->source(), field_name(prefix, key), "must be a MAC address like \"02:52:56:80:00:01\"");
  }
}

// Prefix 0 stands apart because shifting a 32-bit value by 32 is undefined. Prefix 24 gives
// 0xFFFFFFFF << 8, that is 0xFFFFFF00.
uint32_t prefix_mask(uint8_t prefix) { return prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix); }

uint8_t mask_prefix(uint32_t mask) {
  uint8_t prefix = 0;
  while (prefix < 32 && (mask & (0x80000000u >> prefix))) ++prefix;
  return prefix;
}

// "192.168.12.0/24"
bool parse_cidr(const std::string& text, uint32_t* network, uint8_t* prefix) {
  size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  std::string bits = text.substr(slash + 1);
  // With one or two characters, all digits, std::stoi below can neither throw nor overflow.
  if (bits.empty() || bits.size() > 2) return false;
  for (char c : bits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  int value = std::stoi(bits);
  if (value < 8 || value > 30) return false;
  if (!air_parse_ipv4(text.substr(0, slash), network)) return false;
  *prefix = static_cast<uint8_t>(value);
  return true;
}

// The loopback subnet that stands for a network when the file names none:
// the network with its first octet replaced by 127.
uint32_t default_loopback(uint32_t network) { return (network & 0x00FFFFFFu) | 0x7F000000u; }

// Settles the network first, then derives the loopback subnet from it, then lets an explicit
// loopback replace the derived one. The defaults come by value, so read_softap can pass fields of
// the very map that is filled here.
void read_map(const parse_context& ctx, const toml::table& table, const std::string& prefix, uint32_t default_network,
              uint8_t default_prefix, air_address_map* map) {
  map->network = default_network;
  map->prefix = default_prefix;
  if (const toml::node* node = find(table, "network")) {
    if (!node->is_string() || !parse_cidr(std::string(node->as_string()->get()), &map->network, &map->prefix)) {
      fail_at(ctx, node->source(), prefix + "network", "must be a subnet like \"192.168.12.0/24\" (prefix 8-30)");
    }
  }
  map->network &= prefix_mask(map->prefix);
  map->loopback = default_loopback(map->network);
  if (const toml::node* node = find(table, "loopback")) {
    uint32_t loopback_network = 0;
    uint8_t loopback_prefix = 0;
    if (!node->is_string() || !parse_cidr(std::string(node->as_string()->get()), &loopback_network, &loopback_prefix)) {
      fail_at(ctx, node->source(), prefix + "loopback", "must be a subnet like \"127.12.0.0/24\"");
    }
    if ((loopback_network >> 24) != 127) {
      fail_at(ctx, node->source(), prefix + "loopback", "must lie in 127.0.0.0/8");
    }
    // Equal prefixes give both subnets the same number of host addresses.
    if (loopback_prefix != map->prefix) {
      fail_at(ctx, node->source(), prefix + "loopback", "must have the same prefix length as network");
    }
    map->loopback = loopback_network & prefix_mask(loopback_prefix);
  }
}

// default_reply is read as well as written: its value on entry picks the fallback word, so a file
// without ping_default leaves it as it was. Rules are appended in file order, and two rules for
// one address are both kept.
void read_ping_rules(const parse_context& ctx, const toml::table& table, const std::string& prefix,
                     std::vector<air_ping_rule>* rules, bool* default_reply) {
  std::string answer = get_string(ctx, table, prefix, "ping_default", *default_reply ? "reply" : "drop");
  if (answer != "reply" && answer != "drop") {
    fail_at(ctx, find(table, "ping_default")->source(), prefix + "ping_default", "must be \"reply\" or \"drop\"");
  }
  *default_reply = answer == "reply";
  const toml::node* node = find(table, "ping");
  if (!node) return;
  const toml::array* list = node->as_array();
  if (!list) fail_at(ctx, node->source(), prefix + "ping", "must be a list of { address, answer, delay_ms }");
  for (const toml::node& item : *list) {
    const toml::table* rule_table = item.as_table();
    std::string rule_prefix = prefix + "ping.";
    if (!rule_table) fail_at(ctx, item.source(), prefix + "ping", "each rule must be { address = ..., answer = ... }");
    reject_unknown_keys(ctx, *rule_table, rule_prefix, {"address", "answer", "delay_ms"});
    air_ping_rule rule;
    // Tested separately because get_ipv4 would quietly return its fallback 0 for a missing
    // address.
    if (!find(*rule_table, "address")) fail_at(ctx, item.source(), rule_prefix + "address", "is required");
    rule.address = get_ipv4(ctx, *rule_table, rule_prefix, "address", 0);
    std::string rule_answer = get_string(ctx, *rule_table, rule_prefix, "answer", "reply");
    if (rule_answer != "reply" && rule_answer != "drop") {
      fail_at(ctx, item.source(), rule_prefix + "answer", "must be \"reply\" or \"drop\"");
    }
    rule.reply = rule_answer == "reply";
    rule.delay_ms = static_cast<uint32_t>(get_integer(ctx, *rule_table, rule_prefix, "delay_ms", 1, 0, 60000));
    rules->push_back(rule);
  }
}

// True for an empty text too. The PIN checks let an empty PIN through on purpose, while
// air_parse_security tests for emptiness itself, since std::stoull throws when there are no
// digits.
bool is_digit_text(const std::string& text) {
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Also true for an empty text; each caller tests the length first.
bool is_hex_text(const std::string& text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The length alone tells the two forms apart, as a passphrase has at most 63 characters. The 64
// characters are not checked here: read_ap_security must have found them to be hex digits, or
// std::stoi could throw an exception that air_parse does not catch. A key starting "a1b2" gives
// psk[0] = 0xA1 and psk[1] = 0xB2.
void derive_psk(air_ap* ap) {
  if (ap->passphrase.size() == 64) {
    for (size_t i = 0; i < 32; ++i)
      ap->psk[i] = static_cast<uint8_t>(std::stoi(ap->passphrase.substr(2 * i, 2), nullptr, 16));
    return;
  }
  air_derive_psk(ap->passphrase.data(), ap->passphrase.size(), ap->ssid, ap->psk);
}

void read_lease(const parse_context& ctx, const toml::table& ap_table, const std::string& prefix,
                const air_address_map& map, air_lease* lease) {
  uint32_t mask = prefix_mask(map.prefix);
  lease->address = map.network + 101;
  lease->netmask = mask;
  lease->gateway = map.network + 1;
  lease->dns = {lease->gateway};
  // The dhcp key belongs to the AP's table, not to lease, so it counts even without a lease table.
  lease->offered = get_bool(ctx, ap_table, prefix, "dhcp", true);
  const toml::node* node = find(ap_table, "lease");
  if (!node) return;
  const toml::table* table = node->as_table();
  std::string lease_prefix = prefix + "lease.";
  if (!table) fail_at(ctx, node->source(), prefix + "lease", "must be a table");
  reject_unknown_keys(ctx, *table, lease_prefix, {"address", "netmask", "gateway", "dns", "lease_time_s"});
  lease->address = get_ipv4(ctx, *table, lease_prefix, "address", lease->address);
  lease->netmask = get_ipv4(ctx, *table, lease_prefix, "netmask", lease->netmask);
  lease->gateway = get_ipv4(ctx, *table, lease_prefix, "gateway", lease->gateway);
  lease->lease_time_s =
      static_cast<uint32_t>(get_integer(ctx, *table, lease_prefix, "lease_time_s", 86400, 60, 0xFFFFFFFFll));
  // A dns list replaces the default server, and an empty list leaves none. Without a list, a
  // gateway from the file also becomes the DNS server; with neither, the derived gateway stays.
  if (const toml::node* dns = find(*table, "dns")) {
    const toml::array* list = dns->as_array();
    if (!list || list->size() > 2)
      fail_at(ctx, dns->source(), lease_prefix + "dns", "must be a list of at most 2 addresses");
    lease->dns.clear();
    for (const toml::node& item : *list) {
      uint32_t address = 0;
      if (!item.is_string() || !air_parse_ipv4(std::string(item.as_string()->get()), &address)) {
        fail_at(ctx, item.source(), lease_prefix + "dns", "must hold IPv4 address texts");
      }
      lease->dns.push_back(address);
    }
  } else if (find(*table, "gateway")) {
    lease->dns = {lease->gateway};
  }
  if ((lease->address & prefix_mask(map.prefix)) != map.network) {
    fail_at(ctx, find(*table, "address") ? find(*table, "address")->source() : node->source(), lease_prefix + "address",
            "must lie in the network " + air_ipv4_text(map.network) + "/" + std::to_string(map.prefix));
  }
}

// Without a wps table this returns before any fallback applies, and wps stays as the caller made
// it. A table that is present but empty does set the fallbacks, such as a window of 120000 ms.
void read_wps(const parse_context& ctx, const toml::table& ap_table, const std::string& prefix, air_wps* wps) {
  const toml::node* node = find(ap_table, "wps");
  if (!node) return;
  const toml::table* table = node->as_table();
  std::string wps_prefix = prefix + "wps.";
  if (!table) fail_at(ctx, node->source(), prefix + "wps", "must be a table");
  reject_unknown_keys(ctx, *table, wps_prefix, {"push_button", "window_ms", "pin", "ssid", "security", "passphrase"});
  wps->push_button = get_bool(ctx, *table, wps_prefix, "push_button", false);
  wps->window_ms = static_cast<uint32_t>(get_integer(ctx, *table, wps_prefix, "window_ms", 120000, 0, 3600000));
  wps->pin = get_string(ctx, *table, wps_prefix, "pin", "");
  // Only a PIN from the file can be non-empty here, so the find below has a node. The PIN stays a
  // text, which keeps leading zeros.
  if (!wps->pin.empty() && (wps->pin.size() > 8 || !is_digit_text(wps->pin))) {
    fail_at(ctx, find(*table, "pin")->source(), wps_prefix + "pin", "must be up to 8 digits");
  }
  wps->ssid = get_string(ctx, *table, wps_prefix, "ssid", "");
  if (wps->ssid.size() > AIR_SSID_MAX)
    fail_at(ctx, find(*table, "ssid")->source(), wps_prefix + "ssid", "must be at most 32 bytes");
  // A missing security leaves wps->security as it was.
  if (const toml::node* security = find(*table, "security")) {
    if (!security->is_string() || !air_parse_security(std::string(security->as_string()->get()), &wps->security)) {
      fail_at(ctx, security->source(), wps_prefix + "security", "unknown security name");
    }
  }
  wps->passphrase = get_string(ctx, *table, wps_prefix, "passphrase", "");
}

// Tests bits, so a security given as a number counts as WPA as soon as either bit is set, whatever
// else it holds.
bool is_wpa_family(uint32_t security) { return (security & (RADIO_SECURITY_WPA_BIT | RADIO_SECURITY_WPA2_BIT)) != 0; }
// Compares whole values: a number that merely shares bits with one of the two is not WEP here.
bool is_wep(uint32_t security) { return security == RADIO_SECURITY_WEP_OPEN || security == RADIO_SECURITY_WEP_SHARED; }

// Where and how the AP is heard: name, address, channel, strength.
void read_ap_identity(const parse_context& ctx, const toml::table& table, const std::string& prefix, size_t index,
                      air_ap* ap) {
  ap->ssid = get_string(ctx, table, prefix, "ssid", "");
  // The limit counts bytes, not characters: eleven characters of three UTF-8 bytes each make 33
  // and are refused.
  if (ap->ssid.empty() || ap->ssid.size() > AIR_SSID_MAX) {
    fail_at(ctx, find(table, "ssid") ? find(table, "ssid")->source() : table.source(), prefix + "ssid",
            "is required, 1-32 bytes");
  }
  // The first AP gets 02:A1:00:00:00:01, the second ends in 02. The 0x02 in the first octet marks
  // a locally administered address, one that no manufacturer assigns.
  uint8_t default_bssid[6] = {0x02, 0xA1, 0x00, 0x00, 0x00, static_cast<uint8_t>(index + 1)};
  std::copy(default_bssid, default_bssid + 6, ap->bssid);
  get_mac(ctx, table, prefix, "bssid", ap->bssid);
  ap->channel = static_cast<uint8_t>(get_integer(ctx, table, prefix, "channel", 1, 1, 196));
  // The fallback depends on the channel, so the channel is read first: 14 gives "2.4", 36 gives
  // "5". A band given in the file is not compared with the channel.
  std::string band = get_string(ctx, table, prefix, "band", ap->channel > 14 ? "5" : "2.4");
  if (band != "2.4" && band != "5")
    fail_at(ctx, find(table, "band")->source(), prefix + "band", "must be \"2.4\" or \"5\"");
  // The stored number is 0 for 5 GHz and 1 for 2.4 GHz.
  ap->band = band == "5" ? 0 : 1;
  ap->rssi = static_cast<int16_t>(get_integer(ctx, table, prefix, "rssi", -50, -127, 0));
  ap->rate_kbps = static_cast<uint32_t>(get_integer(ctx, table, prefix, "rate_kbps", 72200, 1000, 10000000));
  std::string bss = get_string(ctx, table, prefix, "bss_type", "infrastructure");
  if (bss != "infrastructure" && bss != "adhoc") {
    fail_at(ctx, find(table, "bss_type")->source(), prefix + "bss_type", "must be \"infrastructure\" or \"adhoc\"");
  }
  ap->bss_type = bss == "adhoc" ? 1 : 0;
}

// The security type and, for the WPA family, the passphrase and its key.
void read_ap_security(const parse_context& ctx, const toml::table& table, const std::string& prefix, air_ap* ap) {
  // Zero has no WPA bit, so an AP without a security field may not have a passphrase either.
  ap->security = 0;
  if (const toml::node* node = find(table, "security")) {
    // The unknown value has no name in air_parse_security, but the file can still spell it as a
    // number, hence the extra test.
    if (!node->is_string() || !air_parse_security(std::string(node->as_string()->get()), &ap->security) ||
        ap->security == RADIO_SECURITY_UNKNOWN) {
      fail_at(ctx, node->source(), prefix + "security",
              "must be OPEN, WEP, WPA, WPAAES, WPA2TKIP, WPA2AES, WPA2 or a number");
    }
  }
  ap->passphrase = get_string(ctx, table, prefix, "passphrase", "");
  if (is_wpa_family(ap->security)) {
    // 64 characters that are not all hex digits fit neither form and are refused. 63 hex digits
    // are an ordinary passphrase.
    bool psk_form = ap->passphrase.size() == 64 && is_hex_text(ap->passphrase);
    bool text_form = ap->passphrase.size() >= 8 && ap->passphrase.size() <= 63;
    if (!psk_form && !text_form) {
      fail_at(ctx, find(table, "passphrase") ? find(table, "passphrase")->source() : table.source(),
              prefix + "passphrase", "a WPA network needs 8-63 characters or 64 hex digits");
    }
    // The SSID goes into the key, so read_ap_identity must have run before.
    derive_psk(ap);
  } else if (find(table, "passphrase")) {
    fail_at(ctx, find(table, "passphrase")->source(), prefix + "passphrase", "only WPA-family networks take one");
  }
}

// The WEP keys (required for a WEP network) and the authentications taken.
void read_ap_wep(const parse_context& ctx, const toml::table& table, const std::string& prefix, air_ap* ap) {
  // The list is read whatever the security is, so a network without WEP may carry keys; they are
  // checked all the same and kept in file order.
  if (const toml::node* node = find(table, "wep_keys")) {
    const toml::array* list = node->as_array();
    if (!list || list->empty() || list->size() > 4)
      fail_at(ctx, node->source(), prefix + "wep_keys", "must be a list of 1-4 keys");
    for (const toml::node& item : *list) {
      // An item that is not a text becomes an empty key, which has none of the four lengths and so
      // meets the same error.
      std::string key = item.is_string() ? std::string(item.as_string()->get()) : std::string();
      bool ascii = key.size() == 5 || key.size() == 13;
      bool hex = (key.size() == 10 || key.size() == 26) && is_hex_text(key);
      if (!ascii && !hex)
        fail_at(ctx, item.source(), prefix + "wep_keys", "each key is 5/13 characters or 10/26 hex digits");
      // Kept as written, hex not decoded. The length still tells the forms apart: 5 or 13 for
      // characters, 10 or 26 for hex digits.
      ap->wep_keys.push_back(key);
    }
  }
  // Relies on ap->security, so read_ap_security has to run first.
  if (is_wep(ap->security) && ap->wep_keys.empty()) {
    fail_at(ctx, table.source(), prefix + "wep_keys", "a WEP network needs at least one key");
  }
  std::string auth = get_string(ctx, table, prefix, "wep_auth", "open");
  if (auth != "open" && auth != "shared" && auth != "both") {
    fail_at(ctx, find(table, "wep_auth")->source(), prefix + "wep_auth", "must be \"open\", \"shared\" or \"both\"");
  }
  // The words were checked above, so the last branch can only mean "open".
  ap->wep_auth = auth == "shared" ? air_wep_auth::shared : auth == "both" ? air_wep_auth::both : air_wep_auth::open;
}

// Whether scans see the AP, and how its handshake ends.
void read_ap_presence(const parse_context& ctx, const toml::table& table, const std::string& prefix, air_ap* ap) {
  ap->hidden = get_bool(ctx, table, prefix, "hidden", false);
  ap->present = get_bool(ctx, table, prefix, "present", true);
  ap->heard = static_cast<uint32_t>(get_integer(ctx, table, prefix, "heard", 1, 0, 16));
  ap->scan_flags = static_cast<uint8_t>(get_integer(ctx, table, prefix, "scan_flags", 1, 0, 255));
  std::string handshake = get_string(ctx, table, prefix, "handshake", "complete");
  if (handshake != "complete" && handshake != "fail" && handshake != "silent") {
    fail_at(ctx, find(table, "handshake")->source(), prefix + "handshake",
            "must be \"complete\", \"fail\" or \"silent\"");
  }
  // As with wep_auth, only "complete" can reach the last branch.
  ap->handshake = handshake == "fail"     ? air_handshake::fail
                  : handshake == "silent" ? air_handshake::silent
                                          : air_handshake::complete;
}

// The AP's network, its DHCP lease, its ping answers and its WPS.
void read_ap_network(const parse_context& ctx, const toml::table& table, const std::string& prefix, size_t index,
                     air_ap* ap) {
  // Without a network the AP's subnet follows its lease address, else 192.168.(12+n).0/24.
  uint32_t default_network = 0xC0A80C00u + (static_cast<uint32_t>(index) << 8);
  uint8_t default_prefix = 24;
  // A lease that is not a table is passed over here; read_lease reports it later.
  if (const toml::node* lease = find(table, "lease"); lease && lease->is_table()) {
    const toml::table& lease_table = *lease->as_table();
    if (find(lease_table, "address")) {
      uint32_t mask = get_ipv4(ctx, lease_table, prefix + "lease.", "netmask", 0xFFFFFF00u);
      default_prefix = mask_prefix(mask);
      // The same range parse_cidr accepts; a mask outside it counts as 24 for the network, while
      // read_lease still stores it as the lease's netmask.
      if (default_prefix < 8 || default_prefix > 30) default_prefix = 24;
      default_network = get_ipv4(ctx, lease_table, prefix + "lease.", "address", 0) & prefix_mask(default_prefix);
    }
  }
  // The map comes first because read_lease takes its defaults from it and checks the address
  // against it. A network field in the AP's table overrides the one worked out from the lease.
  read_map(ctx, table, prefix, default_network, default_prefix, &ap->map);
  read_lease(ctx, table, prefix, ap->map, &ap->lease);
  read_ping_rules(ctx, table, prefix, &ap->ping, &ap->ping_default_reply);
  read_wps(ctx, table, prefix, &ap->wps);
}

// The order of the calls matters: the key needs the SSID, and the WEP check needs the security.
// index counts from 0, the names in messages from 1, so index 0 reports as "ap[1].".
void read_ap(const parse_context& ctx, const toml::table& table, size_t index, air_ap* ap) {
  std::string prefix = "ap[" + std::to_string(index + 1) + "].";
  // Kept for read_config, which names this line when a later AP repeats the BSSID.
  ap->line = table.source().begin.line;
  reject_unknown_keys(
      ctx, table, prefix,
      {"ssid",       "bssid",    "channel",  "band",   "rssi",    "rate_kbps",    "bss_type",   "security",
       "passphrase", "wep_keys", "wep_auth", "hidden", "present", "heard",        "scan_flags", "handshake",
       "network",    "loopback", "dhcp",     "lease",  "ping",    "ping_default", "wps"});
  read_ap_identity(ctx, table, prefix, index, ap);
  read_ap_security(ctx, table, prefix, ap);
  read_ap_wep(ctx, table, prefix, ap);
  read_ap_presence(ctx, table, prefix, ap);
  read_ap_network(ctx, table, prefix, index, ap);
}

// The current values serve as fallbacks, so a missing field keeps what the structure already held.
// uplink is the exception: without it, uplink_host becomes false.
void read_radio(const parse_context& ctx, const toml::table& table, air_radio* radio) {
  const std::string prefix = "radio.";
  reject_unknown_keys(ctx, table, prefix, {"mac", "join_ms", "handshake_ms", "tx_power_dbm", "wps_walk_ms", "uplink"});
  get_mac(ctx, table, prefix, "mac", radio->mac);
  radio->join_ms = static_cast<uint32_t>(get_integer(ctx, table, prefix, "join_ms", radio->join_ms, 0, 60000));
  radio->handshake_ms =
      static_cast<uint32_t>(get_integer(ctx, table, prefix, "handshake_ms", radio->handshake_ms, 0, 60000));
  radio->tx_power_dbm =
      static_cast<uint8_t>(get_integer(ctx, table, prefix, "tx_power_dbm", radio->tx_power_dbm, 0, 31));
  radio->wps_walk_ms =
      static_cast<uint32_t>(get_integer(ctx, table, prefix, "wps_walk_ms", radio->wps_walk_ms, 0, 600000));
  std::string uplink = get_string(ctx, table, prefix, "uplink", "none");
  if (uplink != "none" && uplink != "host")
    fail_at(ctx, find(table, "uplink")->source(), prefix + "uplink", "must be \"none\" or \"host\"");
  radio->uplink_host = uplink == "host";
}

// Expects the factory network and prefix in softap->map already, since they are the defaults it
// hands to read_map.
void read_softap(const parse_context& ctx, const toml::table& table, air_softap* softap) {
  const std::string prefix = "softap.";
  reject_unknown_keys(ctx, table, prefix,
                      {"network", "loopback", "pool_start", "pool_size", "lease_time_s", "ping", "ping_default"});
  read_map(ctx, table, prefix, softap->map.network, softap->map.prefix, &softap->map);
  if (!find(table, "loopback") && !find(table, "network")) softap->map.loopback = 0x7F700000u;  // 127.112.0.0
  softap->pool_start = get_ipv4(ctx, table, prefix, "pool_start", softap->map.network + 100);
  if ((softap->pool_start & prefix_mask(softap->map.prefix)) != softap->map.network) {
    fail_at(ctx, find(table, "pool_start")->source(), prefix + "pool_start", "must lie in the soft-AP network");
  }
  softap->pool_size = static_cast<uint32_t>(get_integer(ctx, table, prefix, "pool_size", 20, 1, 250));
  softap->lease_time_s =
      static_cast<uint32_t>(get_integer(ctx, table, prefix, "lease_time_s", 86400, 60, 0xFFFFFFFFll));
  read_ping_rules(ctx, table, prefix, &softap->ping, &softap->ping_default_reply);
}

// Like an AP, a peer gets defaults from its position: the first is 02:B2:00:00:00:01 with the name
// "peer-1". The second octet differs from that of the default BSSIDs, so the two series never
// meet.
void read_p2p_peer(const parse_context& ctx, const toml::table& table, size_t index, air_p2p_peer* peer) {
  std::string prefix = "p2p_peer[" + std::to_string(index + 1) + "].";
  reject_unknown_keys(ctx, table, prefix, {"mac", "name", "channel", "visible_after_ms", "invitation", "pin"});
  uint8_t default_mac[6] = {0x02, 0xB2, 0x00, 0x00, 0x00, static_cast<uint8_t>(index + 1)};
  std::copy(default_mac, default_mac + 6, peer->mac);
  get_mac(ctx, table, prefix, "mac", peer->mac);
  peer->name = get_string(ctx, table, prefix, "name", "peer-" + std::to_string(index + 1));
  peer->channel = static_cast<uint8_t>(get_integer(ctx, table, prefix, "channel", 1, 1, 14));
  peer->visible_after_ms = static_cast<uint32_t>(get_integer(ctx, table, prefix, "visible_after_ms", 0, 0, 3600000));
  // Stays a text in the peer, but only one of these three words can get past the check.
  peer->invitation = get_string(ctx, table, prefix, "invitation", "accept");
  if (peer->invitation != "accept" && peer->invitation != "decline" && peer->invitation != "ignore") {
    fail_at(ctx, find(table, "invitation")->source(), prefix + "invitation",
            "must be \"accept\", \"decline\" or \"ignore\"");
  }
  peer->pin = get_string(ctx, table, prefix, "pin", "");
  if (!peer->pin.empty() && (peer->pin.size() > 8 || !is_digit_text(peer->pin))) {
    fail_at(ctx, find(table, "pin")->source(), prefix + "pin", "must be up to 8 digits");
  }
}

// Checks each field by itself. Fields that an action has no use for are accepted, and the target
// is neither required nor looked up among the APs.
void read_event(const parse_context& ctx, const toml::table& table, size_t index, air_event* event) {
  std::string prefix = "event[" + std::to_string(index + 1) + "].";
  reject_unknown_keys(ctx, table, prefix, {"after_ms", "action", "ssid", "bssid", "status", "window_ms"});
  event->after_ms = static_cast<uint32_t>(get_integer(ctx, table, prefix, "after_ms", 0, 0, 86400000));
  event->action = get_string(ctx, table, prefix, "action", "");
  static const char* const actions[] = {"ap-down", "ap-up", "roam", "deauth", "handshake", "wps-open"};
  bool known = false;
  for (const char* action : actions) known = known || event->action == action;
  if (!known) {
    fail_at(ctx, find(table, "action") ? find(table, "action")->source() : table.source(), prefix + "action",
            "must be one of ap-down, ap-up, roam, deauth, handshake, wps-open");
  }
  event->target = get_string(ctx, table, prefix, "ssid", "");
  // A bssid wins over an ssid when both are given. It is parsed and written out again, so upper or
  // lower case and dashes or colons in the file all lead to one text. mac may start unset: the key
  // exists, so get_mac either fills it or throws.
  if (find(table, "bssid")) {
    uint8_t mac[6];
    get_mac(ctx, table, prefix, "bssid", mac);
    event->target = air_mac_text(mac);
  }
  event->status = static_cast<uint32_t>(get_integer(ctx, table, prefix, "status", 0, 0, 0xFFFFFFFFll));
  event->window_ms = static_cast<uint32_t>(get_integer(ctx, table, prefix, "window_ms", 0, 0, 3600000));
}

// Null means the key is absent, and the callers then skip their loop. Anything but an array of
// tables throws, which is why they can dereference as_table() on each item without a test.
const toml::array* table_array(const parse_context& ctx, const toml::table& root, std::string_view key) {
  const toml::node* node = root.get(key);
  if (!node) return nullptr;
  const toml::array* list = node->as_array();
  if (!list || !list->is_array_of_tables()) {
    fail_at(ctx, node->source(), std::string(key), "must be written as [[" + std::string(key) + "]] tables");
  }
  return list;
}

void read_config(const parse_context& ctx, const toml::table& root, air_config* config) {
  reject_unknown_keys(ctx, root, "", {"radio", "ap", "softap", "p2p_peer", "event"});
  if (const toml::node* radio = root.get("radio")) {
    if (!radio->is_table()) fail_at(ctx, radio->source(), "radio", "must be a table");
    read_radio(ctx, *radio->as_table(), &config->radio);
  }
  // Set before the softap table is looked at: they hold when the file has no such table, and
  // read_softap starts from them when it has one.
  config->softap.map.network = 0xC0A80C00u;  // 192.168.12.0/24, the factory soft-AP network
  config->softap.map.prefix = 24;
  config->softap.map.loopback = 0x7F700000u;
  config->softap.pool_start = config->softap.map.network + 100;
  if (const toml::node* softap = root.get("softap")) {
    if (!softap->is_table()) fail_at(ctx, softap->source(), "softap", "must be a table");
    read_softap(ctx, *softap->as_table(), &config->softap);
  }
  if (const toml::array* aps = table_array(ctx, root, "ap")) {
    for (size_t i = 0; i < aps->size(); ++i) {
      air_ap ap;
      read_ap(ctx, *aps->get(i)->as_table(), i, &ap);
      // Compares with the APs already taken, so the error stands at the later one and names the
      // line of the earlier. A default can clash as well: if the first AP is given
      // 02:A1:00:00:00:02 and the second has no bssid, the second is refused.
      for (const air_ap& other : config->aps) {
        if (std::equal(other.bssid, other.bssid + 6, ap.bssid)) {
          fail_at(ctx, aps->get(i)->source(), "ap[" + std::to_string(i + 1) + "].bssid",
                  "repeats the BSSID of the AP at line " + std::to_string(other.line));
        }
      }
      config->aps.push_back(std::move(ap));
    }
  }
  if (const toml::array* peers = table_array(ctx, root, "p2p_peer")) {
    for (size_t i = 0; i < peers->size(); ++i) {
      air_p2p_peer peer;
      read_p2p_peer(ctx, *peers->get(i)->as_table(), i, &peer);
      config->p2p_peers.push_back(std::move(peer));
    }
  }
  if (const toml::array* events = table_array(ctx, root, "event")) {
    for (size_t i = 0; i < events->size(); ++i) {
      air_event event;
      read_event(ctx, *events->get(i)->as_table(), i, &event);
      config->events.push_back(std::move(event));
    }
  }
}

}  // namespace

// Fills a local config and moves it to *out only at the end, so a failed read leaves *out as it
// was. Syntax errors arrive as toml::parse_error, wrong values as air_error; both become one
// message and -1. The text needs no terminator, since its length is given.
int air_parse(const char* text, size_t length, const char* name, air_config* out, std::string* error) {
  parse_context ctx{name ? name : "air"};
  air_config config;
  try {
    toml::table root = toml::parse(std::string_view(text, length), ctx.name);
    read_config(ctx, root, &config);
  } catch (const toml::parse_error& e) {
    std::ostringstream message;
    message << ctx.name << ":" << e.source().begin.line << ": " << e.description();
    if (error) *error = message.str();
    return -1;
  } catch (const air_error& e) {
    if (error) *error = e.text;
    return -1;
  }
  *out = std::move(config);
  return 0;
}

// The standard WPA derivation: PBKDF2 with HMAC-SHA1, the SSID as salt, 4096 rounds and 32 bytes
// of output. One passphrase therefore gives a different key under each SSID.
void air_derive_psk(const char* passphrase, size_t length, const std::string& ssid, uint8_t psk[32]) {
  PKCS5_PBKDF2_HMAC_SHA1(passphrase, static_cast<int>(length), reinterpret_cast<const unsigned char*>(ssid.data()),
                         static_cast<int>(ssid.size()), 4096, 32, psk);
}

int air_load_file(const char* path, air_config* out, std::string* error) {
  // A FIFO or device named as the air is refused instead of waited on.
  std::string why;
  const int fd = open_regular_file(path, &why);
  if (fd < 0) {
    // EINVAL is how open_regular_file marks something other than a regular file; only then does
    // its reason go into the message.
    if (error) *error = std::string(path) + (errno == EINVAL ? ": " + why : ": cannot be read");
    return -1;
  }
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  // A read interrupted by a signal is tried again. The loop ends with got at 0 for the end of the
  // file, or below 0 for a real error.
  while ((got = read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(chunk, static_cast<size_t>(got));
  }
  // A text cut short by an error is dropped and not parsed, because the first part of a TOML file
  // can be valid by itself and would pass for the whole.
  const bool whole = got == 0;
  close(fd);
  if (!whole) {
    if (error) *error = std::string(path) + ": cannot be read";
    return -1;
  }
  return air_parse(text.data(), text.size(), path, out, error);
}

// Goes through the same parser and checks as a file from the user.
int air_load_default(air_config* out, std::string* error) {
  return air_parse(air_default_text, air_default_length, "built-in air", out, error);
}

// Writes *address only on success, so callers can keep a default in it.
bool air_parse_ipv4(const std::string& text, uint32_t* address) {
  uint32_t value = 0;
  if (!ipv4_from_text(text.c_str(), &value)) return false;
  *address = value;
  return true;
}

std::string air_ipv4_text(uint32_t address) {
  char text[IPV4_TEXT_SIZE];
  return ipv4_to_text(text, address);
}

bool air_parse_mac(const std::string& text, uint8_t mac[6]) {
  // With exactly 17 characters each index below is in range; the last pair sits at 15 and 16.
  if (text.size() != 17) return false;
  uint8_t bytes[6];
  for (int i = 0; i < 6; ++i) {
    char hi = text[3 * i], lo = text[3 * i + 1];
    if (!std::isxdigit(static_cast<unsigned char>(hi)) || !std::isxdigit(static_cast<unsigned char>(lo))) return false;
    // Each separator is judged alone, so colons and dashes may be mixed. No separator follows the
    // sixth pair, hence i < 5.
    if (i < 5 && text[3 * i + 2] != ':' && text[3 * i + 2] != '-') return false;
    bytes[i] = static_cast<uint8_t>(std::stoi(text.substr(3 * i, 2), nullptr, 16));
  }
  // Copied only once all six pairs are read, so a bad text leaves the caller's default whole.
  std::copy(bytes, bytes + 6, mac);
  return true;
}

std::string air_mac_text(const uint8_t mac[6]) {
  char text[MAC_TEXT_SIZE];
  return mac_to_text(text, mac);
}

// Tries a name in any letter case, then a decimal number, then hex with 0x. Numbers are not
// compared with the known types, so a file can describe one that has no name here.
bool air_parse_security(const std::string& text, uint32_t* security) {
  struct name_value {
    const char* name;
    uint32_t value;
  };
  static const name_value names[] = {
      {"OPEN", RADIO_SECURITY_OPEN},
      {"WEP", RADIO_SECURITY_WEP_OPEN},
      {"WEP-SHARED", RADIO_SECURITY_WEP_SHARED},
      {"WPA", RADIO_SECURITY_WPA_TKIP},
      {"WPAAES", RADIO_SECURITY_WPA_AES},
      {"WPA2TKIP", RADIO_SECURITY_WPA2_TKIP},
      {"WPA2AES", RADIO_SECURITY_WPA2_AES},
      {"WPA2", RADIO_SECURITY_WPA2_MIXED},
  };
  std::string upper;
  for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const name_value& entry : names) {
    if (upper == entry.name) {
      *security = entry.value;
      return true;
    }
  }
  // Ten digits are enough for 4294967295, the largest 32-bit value, and can never overflow
  // std::stoull. The test below then refuses 4294967296 and above.
  if (!text.empty() && is_digit_text(text) && text.size() <= 10) {
    unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull) return false;
    *security = static_cast<uint32_t>(value);
    return true;
  }
  // Ten characters less the "0X" leave at most eight hex digits, so the value cannot exceed
  // 0xFFFFFFFF and needs no range test. Working on upper makes 0x and 0X the same.
  if (upper.size() > 2 && upper.size() <= 10 && upper.compare(0, 2, "0X") == 0 && is_hex_text(upper.substr(2))) {
    *security = static_cast<uint32_t>(std::stoul(upper.substr(2), nullptr, 16));
    return true;
  }
  return false;
}
