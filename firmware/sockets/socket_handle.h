// The socket manager's own view of its slots: the shared handle of a slot's
// stack socket and the operations of the socket threads, the send path and
// the commands on slots (socket_table.cpp).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "firmware/net/tcp_udp_layer.h"
#include "firmware/sockets/socket_table.h"
#include "platform/rtos/ref_handle.h"

struct tls_context_free {
  void operator()(wiced_tls_context* context) const;
};

// A slot's stack socket, shared by its thread, senders and closers: held
// through socket_ref, it goes with the last holder.
struct socket_handle {
  std::atomic<int> references{1};
  std::atomic<bool> torn_down{false};  // shut down by a closer or the idle check
  bool tcp = true;
  wiced_tcp_socket_t tcp_socket{};
  wiced_udp_socket_t udp_socket{};
  // TLS sockets: the key, certificate and expected server name; they go
  // with the handle, since a sender may still be inside the session.
  std::unique_ptr<wiced_tls_context, tls_context_free> tls_context;
};
inline void ref_retain(socket_handle* handle) { handle->references.fetch_add(1); }
// The last holder's end: the stack socket and the handle are deleted.
void ref_release(socket_handle* handle);
using socket_ref = ref_handle<socket_handle>;

// A new TCP socket, or a UDP socket bound to udp_port (0: the stack's
// choice); empty with the layer's result in *result.
socket_ref SocketHandleCreate(bool tcp, uint8_t interface, uint16_t udp_port, int* result);
// Ends every wait of the owner (TCP disconnect, UDP delete); the handle
// stays until the last holder lets go. The layer's result; 0 when done before.
int SocketHandleShutDown(socket_handle* handle);
// The slot's handle, held, and a copy of the slot when copy is given; empty
// when the slot is free.
socket_ref SocketSlotAcquire(uint8_t scid, socket_slot* copy);

void SocketSlotFill(uint8_t scid, const socket_slot& slot);
// Runs update on the slot under the table lock when the slot is in use.
void SocketSlotUpdate(uint8_t scid, void (*update)(socket_slot& slot, const void* context), const void* context);
// Send or receive now: the slot's activity time and last_data_time.
void SocketSlotTouch(uint8_t scid);
// Empties the slot; false when it was already free. *was gets what it held.
bool SocketSlotClear(uint8_t scid, socket_slot* was);
bool SocketSlotCloseRequested(uint8_t scid);

// SCID states: free; taken from the open request while its thread runs;
// finished (the thread ended, the queue task is to delete it).
constexpr uint8_t SCID_FREE = 0;
constexpr uint8_t SCID_OPENING = 1;
constexpr uint8_t SCID_FINISHED = 2;
uint8_t ScidState(uint8_t scid);
void SetScidState(uint8_t scid, uint8_t state);
