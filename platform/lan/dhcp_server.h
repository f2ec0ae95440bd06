// The soft AP's DHCP server. Clients are test peers bound in the soft-AP
// network's loopback subnet; they send to the soft AP's loopback twin at port
// 67 + the port offset, and the answer goes back to the address and port the
// request came from (loopback has no broadcast). The addresses inside the
// messages are the module's (192.168.12.x), not the loopback ones.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct dhcp_server_config {
  uint8_t interface = 1;
  uint32_t server_address = 0;  // the soft AP's own address; also router and DNS server
  uint32_t netmask = 0;
  uint32_t pool_start = 0;
  uint32_t pool_size = 0;
  uint32_t lease_time_s = 86400;  // a bound lease not renewed in time frees its address
  // An offer not taken within this time frees its address again, so clients
  // that never ask for what they were offered cannot use the pool up.
  uint32_t offer_hold_ms = 10000;
};

// 0, or -1 with the reason in error (address not in a network of the
// interface, port taken, ...). A server already running is stopped first.
int dhcp_server_start(const dhcp_server_config& config, std::string* error);
void dhcp_server_stop();
bool dhcp_server_running();
// The host port it listens on (0 while stopped).
uint16_t dhcp_server_port();
// "192.168.12.100=02:11:22:33:44:55 ..." of the bound leases.
std::string dhcp_server_leases_text();

// The kit's form: serve the soft-AP network of the interface, as the soft AP
// with the interface's own address. record is the caller's server workspace,
// kept only to match the stop.
int dhcpd_start(void* record, uint8_t interface);
int dhcpd_stop(void* record);
