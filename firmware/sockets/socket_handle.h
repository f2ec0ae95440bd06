// The socket manager's own view of its slots: the shared handle of a slot's
// stack socket and the operations of the socket threads, the send path and
// the commands on slots (socket_table.cpp).
#pragma once
#include <atomic>
#include <cstdint>

#include "firmware/sockets/socket_table.h"
#include "firmware/net/tcp_udp_layer.h"

struct socket_handle {
  std::atomic<int> references{1};
  std::atomic<bool> torn_down{false};  // shut down by a closer or the idle check
  bool tcp = true;
  wiced_tcp_socket_t tcp_socket{};
  wiced_udp_socket_t udp_socket{};
  // TLS sockets: the key, certificate and expected server name; freed with
  // the handle, since a sender may still be inside the session.
  wiced_tls_context* tls_context = nullptr;
};

// A new TCP socket, or a UDP socket bound to udp_port (0: the stack's
// choice); null with the layer's result in *result.
socket_handle* SocketHandleCreate(bool tcp, uint8_t interface, uint16_t udp_port, int* result);
// The last reference deletes the stack socket.
void SocketHandleRelease(socket_handle* handle);
// Ends every wait of the owner (TCP disconnect, UDP delete); the handle
// stays until the last reference. The layer's result; 0 when done before.
int SocketHandleShutDown(socket_handle* handle);
// The slot's handle with one more reference (release it), and a copy of the
// slot when copy is given; null when the slot is free.
socket_handle* SocketSlotAcquire(uint8_t scid, socket_slot* copy);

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
