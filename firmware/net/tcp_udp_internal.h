// What the parts of the TCP/UDP layer share.
#pragma once
#include <atomic>

#include "firmware/net/tcp_udp_layer.h"
#include "platform/net/hostnet_socket.h"

enum net_pool_id : uint8_t { NET_POOL_TX = 0, NET_POOL_RX = 1 };

// A packet from the pool with its data starting after header_room. Waits up
// to timeout_ms (NET_WAIT_FOREVER_MS: no limit) for a free one; 2 when none
// came (also once waker, when given, is shut), -1 when none can be made.
int net_packet_allocate(net_pool_id pool, uint16_t header_room, uint32_t timeout_ms, wiced_packet_t** out,
                        hostnet_socket* waker = nullptr);

// Whether an interface's IP is up: the network layer's answer unless a test
// has handed in its own check (nullptr puts the network layer's back).
bool NetInterfaceUp(uint8_t interface);
void NetSetInterfaceUpCheck(bool (*check)(uint8_t interface));

// 0 and NET_WAIT_FOREVER_MS both mean without limit for the two settings.
inline uint32_t NetSettingWait(uint32_t setting_ms) { return setting_ms == 0 ? NET_WAIT_FOREVER_MS : setting_ms; }

// A socket slot keeps its socket as a plain pointer that holds one
// reference; these three are the only code that moves it in or out.
// The slot's socket, held by the caller for as long as it needs it: the
// slot may be emptied by another thread meanwhile, while the object (and
// its descriptor) stays until the last holder lets go.
hostnet_socket_ref NetHold(const std::atomic<hostnet_socket*>& slot);
// Empties the slot for good and hands its socket to the caller.
hostnet_socket_ref NetTake(std::atomic<hostnet_socket*>& slot);
// Puts replacement into the slot (which then holds it) if the slot still
// holds expected, whose hold goes to *previous. False, with nothing
// changed, when the slot changed meanwhile.
bool NetSwap(std::atomic<hostnet_socket*>& slot, hostnet_socket* expected, hostnet_socket_ref* replacement,
             hostnet_socket_ref* previous);
// Puts socket into an empty slot, which then holds it.
void NetPut(std::atomic<hostnet_socket*>& slot, hostnet_socket_ref socket);

// A platform result as the stack's error code of the diagnostics.
inline uint32_t NetStackCode(int result) { return static_cast<uint32_t>(result); }
