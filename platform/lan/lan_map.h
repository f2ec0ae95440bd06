// The simulated LAN: every network of the air lives on a loopback subnet of
// this machine. The socket layer translates each address that crosses it:
// module addresses of the interface's network <-> their loopback twins;
// 127.0.0.0/8 passes unchanged; anything else is unreachable unless the air
// lets traffic out (uplink = "host").
#pragma once
#include <cstdint>
#include <vector>

#include "platform/air/air_file.h"

constexpr int LAN_OK = 0;
constexpr int LAN_UNREACHABLE = -1;

// What the radio attaches to an interface when its link comes up.
struct lan_network {
  air_address_map map;
  air_lease lease;  // station: what DHCP hands out
  std::vector<air_ping_rule> ping;
  bool ping_default_reply = false;
  uint32_t pool_start = 0;  // soft AP: the DHCP server's pool
  uint32_t pool_size = 0;
  uint32_t lease_time_s = 0;
};

// Takes the air's global settings (uplink). Detaches every interface.
void lan_configure(const air_config& air);
void lan_attach(uint8_t interface, const lan_network& network);
void lan_detach(uint8_t interface);
// False while nothing is attached to the interface.
bool lan_network_of(uint8_t interface, lan_network* out);

// The interface's own address (from DHCP, a static setting or the soft AP's
// settings), which sockets bind to; 0 none.
void lan_set_interface_address(uint8_t interface, uint32_t address);
uint32_t lan_interface_address(uint8_t interface);

// Module address -> host address for a destination or a bind. 0.0.0.0 (any)
// becomes the interface's own loopback address when it has one.
int lan_to_host(uint8_t interface, uint32_t module_address, uint32_t* host_address);
// Host address (a peer's source) -> module address.
uint32_t lan_to_module(uint8_t interface, uint32_t host_address);

// Ports below 1024 are bound at port + offset.
void lan_set_port_offset(int offset);
int lan_port_offset();
uint16_t lan_host_port(uint16_t port);
