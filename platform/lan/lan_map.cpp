// Address translation of the simulated LAN. The station (slot 0) and the
// access points (slot 1: soft AP and configuration AP) each carry the
// network their link came up on.
#include "platform/lan/lan_map.h"

#include <mutex>

namespace {

// Assigning a fresh lan_slot{} is how lan_configure and lan_detach clear a link: the flag, the
// network and the address go together.
struct lan_slot {
  bool attached = false;
  lan_network network;
  uint32_t own_address = 0;
};

// One mutex guards all of it. It is not recursive, so a function holding it must not call another
// that locks it, and results are copied out instead of referenced.
struct lan_state {
  std::mutex mutex;
  bool uplink_host = false;
  int port_offset = 0;
  lan_slot slots[2];
};

lan_state& lan() {
  static lan_state state;
  return state;
}

// Prefix 0 is its own case because shifting a 32-bit value by 32 is undefined. Prefix 24 gives
// 0xFFFFFF00.
uint32_t mask_of(const air_address_map& map) { return map.prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - map.prefix); }

bool in_network(const air_address_map& map, uint32_t address) { return (address & mask_of(map)) == map.network; }

uint32_t to_loopback(const air_address_map& map, uint32_t address) { return map.loopback | (address & ~mask_of(map)); }

constexpr uint32_t LIMITED_BROADCAST = 0xFFFFFFFFu;

}  // namespace

void lan_configure(const air_config& air) {
  std::lock_guard<std::mutex> lock(lan().mutex);
  lan().uplink_host = air.radio.uplink_host;
  for (lan_slot& slot : lan().slots) slot = lan_slot{};
}

void lan_attach(uint8_t interface, const lan_network& network) {
  std::lock_guard<std::mutex> lock(lan().mutex);
  // The lowest bit alone picks the slot, which keeps the index inside the array for any uint8_t.
  lan_slot& slot = lan().slots[interface & 1];
  slot.attached = true;
  slot.network = network;
}

void lan_detach(uint8_t interface) {
  std::lock_guard<std::mutex> lock(lan().mutex);
  lan().slots[interface & 1] = lan_slot{};
}

bool lan_network_of(uint8_t interface, lan_network* out) {
  std::lock_guard<std::mutex> lock(lan().mutex);
  const lan_slot& slot = lan().slots[interface & 1];
  if (!slot.attached) return false;
  if (out) *out = slot.network;
  return true;
}

void lan_set_interface_address(uint8_t interface, uint32_t address) {
  std::lock_guard<std::mutex> lock(lan().mutex);
  lan().slots[interface & 1].own_address = address;
}

uint32_t lan_interface_address(uint8_t interface) {
  std::lock_guard<std::mutex> lock(lan().mutex);
  return lan().slots[interface & 1].own_address;
}

int lan_to_host(uint8_t interface, uint32_t module_address, uint32_t* host_address) {
  std::lock_guard<std::mutex> lock(lan().mutex);
  const lan_slot& slot = lan().slots[interface & 1];
  // Tested before the attachment, so loopback destinations work with no link up.
  if ((module_address >> 24) == 127) {
    *host_address = module_address;
    return LAN_OK;
  }
  if (slot.attached) {
    const air_address_map& map = slot.network.map;
    if (module_address == 0) {
      // With no address, or one that lies outside the attached network, there is no loopback twin
      // to bind to.
      if (slot.own_address == 0 || !in_network(map, slot.own_address)) return LAN_UNREACHABLE;
      *host_address = to_loopback(map, slot.own_address);
      return LAN_OK;
    }
    if (module_address == LIMITED_BROADCAST) {
      *host_address = map.loopback | ~mask_of(map);
      return LAN_OK;
    }
    if (in_network(map, module_address)) {
      *host_address = to_loopback(map, module_address);
      return LAN_OK;
    }
  }
  // A detached interface gets here too. Address 0 is kept out, so a bind without a network fails
  // instead of opening on every host address.
  if (lan().uplink_host && module_address != 0) {
    *host_address = module_address;
    return LAN_OK;
  }
  return LAN_UNREACHABLE;
}

uint32_t lan_to_module(uint8_t interface, uint32_t host_address) {
  std::lock_guard<std::mutex> lock(lan().mutex);
  const lan_slot& slot = lan().slots[interface & 1];
  if (!slot.attached) return host_address;
  const air_address_map& map = slot.network.map;
  if ((host_address & mask_of(map)) == map.loopback) return map.network | (host_address & ~mask_of(map));
  return host_address;
}

void lan_set_port_offset(int offset) {
  std::lock_guard<std::mutex> lock(lan().mutex);
  lan().port_offset = offset;
}

int lan_port_offset() {
  std::lock_guard<std::mutex> lock(lan().mutex);
  return lan().port_offset;
}

uint16_t lan_host_port(uint16_t port) {
  // Port 0 must stay 0, since it asks the system to pick one. With an offset of 8000, port 53
  // becomes 8053 and port 1883 stays.
  if (port == 0 || port >= 1024) return port;
  return static_cast<uint16_t>(port + lan_port_offset());
}
