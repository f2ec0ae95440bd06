// Ping answers of the simulated LAN, and of the host for addresses outside it.
#include "platform/lan/lan_ping.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/lan/host_ping.h"
#include "platform/lan/lan_map.h"

namespace {

std::atomic<uint32_t> pings_asked{0};

struct ping_answer {
  bool reply;
  uint32_t delay_ms;
};

// The interface's own address is tested first, so a rule naming it has no effect, while a rule
// naming the gateway overrides the lease's answer.
ping_answer answer_for(const lan_network& network, uint32_t own_address, uint32_t address) {
  if (address == own_address) return {true, 0};
  for (const air_ping_rule& rule : network.ping) {
    if (rule.address == address) return {rule.reply, rule.delay_ms};
  }
  if (network.lease.offered && address == network.lease.gateway) return {true, 1};
  return {network.ping_default_reply, 1};
}

bool in_network(const lan_network& network, uint32_t address) {
  const uint32_t mask = network.map.prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - network.map.prefix);
  return (address & mask) == network.map.network;
}

}  // namespace

uint32_t lan_ping_count() { return pings_asked.load(); }

int lan_ping(uint8_t interface, uint32_t module_address, uint32_t timeout_ms, uint32_t* elapsed_ms) {
  pings_asked.fetch_add(1);
  // Set before the early returns, so a loopback or unreachable ping reports 0 ms.
  if (elapsed_ms) *elapsed_ms = 0;
  if ((module_address >> 24) == 127) return LAN_PING_REPLY;
  uint32_t host_address = 0;
  if (lan_to_host(interface, module_address, &host_address) != LAN_OK) return LAN_PING_UNREACHABLE;
  lan_network network;
  ping_answer answer{false, 0};  // the limited broadcast: nobody answers
  // Works on a copy of the network, so the LAN's mutex is not held during the sleep below.
  if (lan_network_of(interface, &network) && in_network(network, module_address)) {
    answer = answer_for(network, lan_interface_address(interface), module_address);
  } else if (host_address == module_address) {
    // Only the uplink passes an address outside the air unchanged: the host
    // pings it for real.
    return host_ping(host_address, timeout_ms, elapsed_ms);
  }
  // A delay equal to the time-out still counts as a reply. A delay of 30 with a time-out of 1000
  // sleeps 30 ms; a delay of 1500 sleeps the full 1000 and ends in LAN_PING_TIMEOUT.
  uint32_t wait_ms = answer.reply && answer.delay_ms <= timeout_ms ? answer.delay_ms : timeout_ms;
  auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  // Reports the time measured, which can run past the rule's delay, as sleep_for waits at least
  // that long.
  if (elapsed_ms) {
    *elapsed_ms = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  }
  return answer.reply && answer.delay_ms <= timeout_ms ? LAN_PING_REPLY : LAN_PING_TIMEOUT;
}
