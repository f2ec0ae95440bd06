// Interface addresses, host-name lookup and ping.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "firmware/net/tcp_udp_internal.h"
#include "platform/lan/lan_ping.h"
#include "platform/net/hostnet_dns.h"

namespace {

// "192.168.12.2": four decimal numbers of 0-255 and nothing else. Any other
// text is a name, so that "10.example.co.uk" is looked up rather than taken
// for 10.0.0.0.
bool dotted_address(const char* name, uint32_t* address) {
  uint32_t value = 0;
  int parts = 0;
  const char* part = name;
  for (;;) {
    const char* end = part;
    while (std::isdigit(static_cast<unsigned char>(*end))) ++end;
    // An empty run of digits refuses "", "1..2" and names that begin with a letter. The
    // three-digit limit also keeps atoi within the range of int.
    if (end == part || end - part > 3) return false;
    int number = std::atoi(part);
    if (number > 255) return false;
    value = value * 256 + static_cast<uint32_t>(number);
    ++parts;
    if (*end == '\0') break;
    // A dot after the fourth number is refused here, so "1.2.3.4." counts as a name.
    if (*end != '.' || parts == 4) return false;
    part = end + 1;
  }
  // Text such as "10.1" leaves the loop cleanly with too few parts.
  if (parts != 4) return false;
  *address = value;
  return true;
}

}  // namespace

int net_ip_get_ipv4_address(uint8_t interface, net_address* address) {
  *address = NetAddressIpv4(net_interface_ipv4_address(interface));
  return NET_RESULT_SUCCESS;
}

int net_ip_get_gateway_address(uint8_t interface, net_address* address) {
  *address = NetAddressIpv4(net_interface_gateway(interface));
  return NET_RESULT_SUCCESS;
}

int net_ip_get_netmask(uint8_t interface, net_address* address) {
  *address = NetAddressIpv4(net_interface_netmask(interface));
  return NET_RESULT_SUCCESS;
}

// The simulated LAN carries IPv4 only: no interface has an IPv6 address.
int net_ip_get_ipv6_address(uint8_t, net_address* address, uint8_t) {
  // Cleared even though the call fails, so the caller never reads an old address.
  std::memset(address, 0, sizeof *address);
  return NET_RESULT_ERROR;
}

int wiced_hostname_lookup(const char* name, net_address* address, uint32_t timeout_ms) {
  if (!NetInterfaceUp(NET_INTERFACE_STATION)) return NET_RESULT_NOT_UP;
  uint32_t value = 0;
  if (name && dotted_address(name, &value) && value != 0) {
    *address = NetAddressIpv4(value);
    return NET_RESULT_SUCCESS;
  }
  *address = NetAddressIpv4(0);
  uint32_t servers[DNS_SERVER_MAX];
  size_t count = dns_server_list(servers);
  uint32_t found = 0;
  int result = hostnet_dns_lookup(NET_INTERFACE_STATION, servers, count, name, timeout_ms, &found);
  if (result == HOSTNET_OK) {
    *address = NetAddressIpv4(found);
    return NET_RESULT_SUCCESS;
  }
  return result == HOSTNET_TIMEOUT ? NET_RESULT_TIMEOUT : NET_RESULT_ERROR;
}

int net_ping(uint8_t interface, const net_address* address, uint32_t timeout_ms, uint32_t* elapsed_ms) {
  // Zeroed before the checks, so each failure path reports 0 ms.
  if (elapsed_ms) *elapsed_ms = 0;
  if (!NetInterfaceUp(interface)) return NET_RESULT_NOT_UP;
  if (address->ip_version != NET_IPV4) return NET_RESULT_NOT_IPV4;
  uint32_t elapsed = 0;
  // The mask leaves only interface 0 or 1 for the LAN.
  int answer = lan_ping(interface & 1, NetAddressToIpv4(*address), timeout_ms, &elapsed);
  if (answer == LAN_PING_REPLY) {
    if (elapsed_ms) *elapsed_ms = elapsed;
    return NET_RESULT_SUCCESS;
  }
  return answer == LAN_PING_TIMEOUT ? NET_RESULT_TIMEOUT : NET_RESULT_ERROR;
}
