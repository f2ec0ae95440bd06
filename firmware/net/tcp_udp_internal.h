// What the parts of the TCP/UDP layer share.
#pragma once
#include <atomic>

#include "firmware/net/tcp_udp_layer.h"
#include "platform/net/net_socket.h"

enum net_pool_id : uint8_t { NET_POOL_TX = 0, NET_POOL_RX = 1 };

// A packet from the pool with its data starting after header_room. Waits up
// to timeout_ms (NET_WAIT_FOREVER_MS: no limit) for a free one; 2 when none
// came (also once waker, when given, is shut), -1 when none can be made.
int net_packet_allocate(net_pool_id pool, uint16_t header_room, uint32_t timeout_ms, wiced_packet_t** out,
                        net_socket* waker = nullptr);

// Whether an interface's IP is up; the network layer's answer unless a test
// replaces it.
extern bool (*net_interface_up_check)(uint8_t interface);
inline bool NetInterfaceUp(uint8_t interface) { return net_interface_up_check(interface); }

// 0 and NET_WAIT_FOREVER_MS both mean without limit for the two settings.
inline uint32_t NetSettingWait(uint32_t setting_ms) { return setting_ms == 0 ? NET_WAIT_FOREVER_MS : setting_ms; }

// A socket object held for the length of one call: the slot it came from may
// be emptied by another thread meanwhile, while the object (and its
// descriptor) stays until the last holder lets go.
net_socket* NetHold(const std::atomic<net_socket*>& slot);
// Empties the slot for good and hands its reference to the caller.
net_socket* NetTake(std::atomic<net_socket*>& slot);
// Puts replacement into the slot if it still holds expected; the slot's
// reference to expected goes to the caller. False when the slot changed.
bool NetSwap(std::atomic<net_socket*>& slot, net_socket* expected, net_socket* replacement);

struct net_held {
  explicit net_held(const std::atomic<net_socket*>& slot) : socket(NetHold(slot)) {}
  ~net_held() { net_socket_release(socket); }
  net_held(const net_held&) = delete;
  net_held& operator=(const net_held&) = delete;
  net_socket* socket;
};

// A platform result as the stack's error code of the diagnostics.
inline uint32_t NetStackCode(int result) { return static_cast<uint32_t>(result); }
