// Ping on the simulated LAN. Loopback itself always answers, so a real ICMP
// echo would prove nothing: the answer comes from the air file's rules.
// Addresses outside every network, which only the uplink lets through, are
// pinged for real by the host.
#pragma once
#include <cstdint>

constexpr int LAN_PING_REPLY = 0;
constexpr int LAN_PING_TIMEOUT = 2;
constexpr int LAN_PING_UNREACHABLE = -1;

// Blocks until the reply or the time-out. Rules, first match wins:
// 127.0.0.0/8 and the interface's own address answer at once; an address the
// network's rules name answers after its delay or never; the DHCP lease's
// gateway answers after 1 ms; any other address of the network follows
// ping_default; outside the network the host's own ICMP echo decides, and
// without an uplink the address is unreachable.
int lan_ping(uint8_t interface, uint32_t module_address, uint32_t timeout_ms, uint32_t* elapsed_ms);
// Pings asked of the simulated LAN since the process started (tests see a
// periodic check run through the control socket's "pings").
uint32_t lan_ping_count();
