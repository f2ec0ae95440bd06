// Host-name lookup through c-ares against the module's own DNS servers. The
// servers are module addresses; each is asked at its loopback twin on the
// interface's network, at port 53 (+ the port offset). Nothing is read from
// the host's resolver settings or hosts file.
#pragma once
#include <cstddef>
#include <cstdint>

// HOSTNET_OK with the first IPv4 address of the name; HOSTNET_TIMEOUT when no server
// answered in time; HOSTNET_ERROR for no servers, a name that does not exist or
// has no IPv4 address, or servers the LAN cannot reach.
int hostnet_dns_lookup(uint8_t interface, const uint32_t* servers, size_t server_count, const char* name,
                       uint32_t timeout_ms, uint32_t* address);
