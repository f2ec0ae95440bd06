// Ping of a host outside the air, as this machine would ping it: an ICMP
// echo over an ICMP datagram socket. Such sockets need no privilege, but the
// system lets only the groups in net.ipv4.ping_group_range open them.
#pragma once
#include <cstdint>

// One echo request to host_address (host byte order) and its reply, within
// timeout_ms. LAN_PING_REPLY with the round trip in elapsed_ms,
// LAN_PING_TIMEOUT, or LAN_PING_UNREACHABLE when no echo can be sent (no
// route, or ICMP datagram sockets forbidden: said once on stderr).
int host_ping(uint32_t host_address, uint32_t timeout_ms, uint32_t* elapsed_ms);
