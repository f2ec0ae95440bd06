// The two packet pools (transmit and receive) and the packet operations.
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "firmware/net/tcp_udp_internal.h"

namespace {

// A pool is only a count with a limit: packets themselves come from the heap. The lock guards
// in_use, and released wakes a thread waiting for a slot.
struct packet_pool {
  std::mutex lock;
  std::condition_variable released;
  uint32_t capacity;
  uint32_t in_use = 0;
};

packet_pool pools[2] = {{.capacity = NET_TX_POOL_PACKETS}, {.capacity = NET_RX_POOL_PACKETS}};

}  // namespace

int net_packet_allocate(net_pool_id pool_id, uint16_t header_room, uint32_t timeout_ms, wiced_packet_t** out,
                        hostnet_socket* waker) {
  *out = nullptr;
  packet_pool& pool = pools[pool_id];
  std::unique_lock<std::mutex> hold(pool.lock);
  hostnet_deadline deadline = hostnet_deadline_after(timeout_ms);
  // Checked again after each wait, because another thread may have taken the freed slot first.
  while (pool.in_use >= pool.capacity) {
    uint32_t left = hostnet_deadline_ms_left(deadline);
    // A shut waker gives the same result as a time-out. It is looked at only while the pool is
    // full.
    if (left == 0 || (waker && hostnet_socket_is_shut(waker))) return NET_RESULT_TIMEOUT;
    // Slices, so that a shut waker is seen even without a limit.
    pool.released.wait_for(hold, std::chrono::milliseconds(left < 100 ? left : 100));
  }
  ++pool.in_use;
  // The slot is already counted, so the heap can be called without the lock and the limit still
  // holds.
  hold.unlock();
  auto* packet = new (std::nothrow) wiced_packet_t;
  if (!packet) {
    // Gives the slot back; otherwise each failed allocation would shrink the pool for good.
    std::lock_guard<std::mutex> undo(pool.lock);
    --pool.in_use;
    return NET_RESULT_ERROR;
  }
  // The packet starts empty behind its header room: with 100 bytes of room, 1440 remain for data.
  packet->start = packet->end = header_room;
  packet->pool = static_cast<uint8_t>(pool_id);
  packet->source_address = 0;
  packet->source_port = 0;
  *out = packet;
  return NET_RESULT_SUCCESS;
}

int net_packet_delete(wiced_packet_t* packet) {
  if (!packet) return NET_RESULT_SUCCESS;
  // Looked up before the delete, as the packet's pool number goes with it.
  packet_pool& pool = pools[packet->pool & 1];
  delete packet;
  std::lock_guard<std::mutex> hold(pool.lock);
  --pool.in_use;
  pool.released.notify_one();
  return NET_RESULT_SUCCESS;
}

uint32_t net_packets_in_use() {
  uint32_t total = 0;
  for (packet_pool& pool : pools) {
    // Pools are locked one after the other, so the total is not a snapshot of a single moment.
    std::lock_guard<std::mutex> hold(pool.lock);
    total += pool.in_use;
  }
  return total;
}

int net_packet_get_data(wiced_packet_t* packet, uint16_t offset, uint8_t** data, uint16_t* fragment_length,
                        uint16_t* total_length) {
  if (!packet) return NET_RESULT_ERROR;
  uint16_t length = static_cast<uint16_t>(packet->end - packet->start);
  if (length == 0) {
    *data = nullptr;
    *fragment_length = 0;
    *total_length = 0;
    return NET_RESULT_SUCCESS;
  }
  // An offset equal to the length passes and yields a fragment of 0 bytes. With data in [100, 600)
  // and offset 200, the fragment is 300 bytes and the total 500.
  if (offset > length) return NET_RESULT_ERROR;
  *data = packet->data + packet->start + offset;
  *fragment_length = static_cast<uint16_t>(length - offset);
  *total_length = length;
  return NET_RESULT_SUCCESS;
}

int net_packet_set_data_end(wiced_packet_t* packet, uint8_t* end) {
  if (!packet || end < packet->data + packet->start || end > packet->data + NET_PACKET_PAYLOAD) {
    return NET_RESULT_ERROR;
  }
  packet->end = static_cast<uint16_t>(end - packet->data);
  return NET_RESULT_SUCCESS;
}

int net_packet_set_data_start(wiced_packet_t* packet, uint8_t* start) {
  // The start may move back into the header room, for example from 100 to 60 to put 40 bytes in
  // front.
  if (!packet || start < packet->data || start > packet->data + packet->end) return NET_RESULT_ERROR;
  packet->start = static_cast<uint16_t>(start - packet->data);
  return NET_RESULT_SUCCESS;
}
