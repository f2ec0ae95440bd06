/*
 * Keeps the table of slots that socket threads, senders and closers share, and the
 * reference-counted handles behind them. A mutex guards the slots for short copies and updates,
 * while calls into the network layer are made outside it on a counted reference. A socket's thread
 * fills its slot, then clears it and drops its reference when the session ends; a close from
 * elsewhere merely shuts the socket down, so that this thread wakes and cleans up. A timer check
 * closes idle TCP connections and reboots after too long without data.
 */
#include "firmware/sockets/socket_table.h"

#include <cstring>
#include <mutex>

#include "firmware/base/messages.h"
#include "firmware/base/result_codes.h"
#include "firmware/base/system_reboot.h"
#include "firmware/config/config_record.h"
#include "firmware/net/tcp_udp_layer.h"
#include "firmware/serial/serial_core.h"
#include "firmware/sockets/data_mode.h"
#include "firmware/sockets/socket_handle.h"

// In KB; SocketOpenStart multiplies it by 1024 when it creates a thread, so 4 gives 4096 bytes and
// a change reaches sockets opened afterwards.
std::atomic<uint16_t> socket_stack_kb{4};
wiced_thread_t socket_threads[SOCKET_SLOT_COUNT];

namespace {

// Time (RTOS ms clock) of the last socket data, of the last TCP CONNECT and
// of the start of the main loop.
std::atomic<uint32_t> last_data_time{0};

constexpr uint32_t CLOSE_ALL_PAUSE_MS = 100;
constexpr uint32_t MS_PER_SECOND = 1000;
constexpr size_t FSOCK_IDLE_CLOSE = 4;       // option 5, seconds
constexpr size_t FSOCK_NO_DATA_RESTART = 6;  // option 7, seconds

// Guards every slot's fields; held only for copies and small updates.
std::mutex socket_table_mutex;
// An all-zero entry is a free slot. socket_slot must stay plain data, since slots are cleared with
// memset and copied with memcpy.
socket_slot socket_table[SOCKET_SLOT_COUNT];
// A SCID is taken from its open request until the queue task deleted its
// thread, so no second open can pick the same SCID and thread record.
std::atomic<uint8_t> scid_state[SOCKET_SLOT_COUNT];

// The slot keeps the socket thread's handle alive while it names it.
socket_ref AcquireLocked(uint8_t scid) { return socket_ref::share(socket_table[scid].socket); }

}  // namespace

void SetLastDataTime(uint32_t now_ms) { last_data_time.store(now_ms); }

// --- Handles -----------------------------------------------------------------

void tls_context_free::operator()(wiced_tls_context* context) const {
  wiced_tls_deinit_context(context);
  std::default_delete<wiced_tls_context>()(context);
}

socket_ref SocketHandleCreate(bool tcp, uint8_t interface, uint16_t udp_port, int* result) {
  std::unique_ptr<socket_handle> handle(new (std::nothrow) socket_handle);
  if (handle == nullptr) {
    *result = NET_RESULT_ERROR;
    return nullptr;
  }
  handle->tcp = tcp;
  *result = tcp ? net_tcp_create_socket(&handle->tcp_socket, interface)
                : wiced_udp_create_socket(&handle->udp_socket, udp_port, interface);
  if (*result != NET_RESULT_SUCCESS) return nullptr;
  // references starts at 1, and that first count passes to the returned socket_ref.
  return socket_ref::adopt(handle.release());
}

void ref_release(socket_handle* handle) {
  // fetch_sub gives the count before the subtraction: with two holders the first to let go sees 2
  // and returns, the second sees 1 and deletes.
  if (handle->references.fetch_sub(1) != 1) return;
  std::unique_ptr<socket_handle> owned(handle);
  if (owned->tcp) {
    net_tcp_delete_socket(&owned->tcp_socket);
  } else {
    net_udp_delete_socket(&owned->udp_socket);
  }
}

int SocketHandleShutDown(socket_handle* handle) {
  // exchange lets just the first caller reach the layer. The flag is set before the socket is shut
  // down, so a server thread woken from its accept already finds it true.
  if (handle->torn_down.exchange(true)) return NET_RESULT_SUCCESS;
  // Either ends the owner's wait at once; the handle itself stays until its
  // last reference.
  return handle->tcp ? net_tcp_disconnect(&handle->tcp_socket) : net_udp_delete_socket(&handle->udp_socket);
}

socket_ref SocketSlotAcquire(uint8_t scid, socket_slot* copy) {
  if (scid >= SOCKET_SLOT_COUNT) return nullptr;
  // Copy and reference are taken under one lock, so both belong to the same socket. The pointer is
  // still alive here because the slot's thread clears the slot, under this lock, before it gives
  // up its own reference.
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  if (copy != nullptr) *copy = socket_table[scid];
  return AcquireLocked(scid);
}

// --- Slots --------------------------------------------------------------------

void SocketSlotFill(uint8_t scid, const socket_slot& slot) {
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  // The slot stores a bare pointer and adds no reference, so the calling thread must keep its own
  // until SocketSlotClear.
  socket_table[scid] = slot;
}

void SocketSlotUpdate(uint8_t scid, void (*update)(socket_slot& slot, const void* context), const void* context) {
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  // update runs with the mutex held and must not call a function that locks the table, or the
  // thread would block on itself.
  if (socket_table[scid].socket != nullptr) update(socket_table[scid], context);
}

void SocketSlotTouch(uint8_t scid) {
  const uint32_t now = rtos_time_ms();
  {
    std::lock_guard<std::mutex> hold(socket_table_mutex);
    if (scid < SOCKET_SLOT_COUNT) socket_table[scid].last_activity_ms = now;
  }
  last_data_time.store(now);
}

bool SocketSlotClear(uint8_t scid, socket_slot* was) {
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  // Test and clear share one lock, so a filled slot gives true to one caller; CleanUp sends
  // DISCONNECT on that answer.
  if (socket_table[scid].socket == nullptr) return false;
  *was = socket_table[scid];
  std::memset(&socket_table[scid], 0, sizeof socket_table[scid]);
  return true;
}

bool SocketSlotSnapshot(uint8_t scid, socket_slot* out) {
  std::memset(out, 0, sizeof *out);
  if (scid >= SOCKET_SLOT_COUNT) return false;
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  if (socket_table[scid].socket == nullptr) return false;
  *out = socket_table[scid];
  return true;
}

void SocketTableSnapshot(socket_slot (&out)[SOCKET_SLOT_COUNT]) {
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  std::memcpy(out, socket_table, sizeof out);
}

bool SocketSlotRequestClose(uint8_t scid) {
  if (scid >= SOCKET_SLOT_COUNT) return false;
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  socket_slot& slot = socket_table[scid];
  if (slot.socket == nullptr) return false;
  // ServeConnection reads this mark when its receive loop ends, so it must be set before the
  // socket is shut down, or the server listens again. Other sockets need no mark and still give
  // true.
  if (slot.protocol == SOCKET_PROTOCOL_TCP && slot.role == SOCKET_ROLE_SERVER) slot.close_requested = 1;
  return true;
}

bool SocketSlotCloseRequested(uint8_t scid) {
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  return socket_table[scid].close_requested != 0;
}

void SocketSlotSetUdpRemote(uint8_t scid, const net_address* address, const uint16_t* port) {
  if (scid >= SOCKET_SLOT_COUNT) return;
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  socket_slot& slot = socket_table[scid];
  if (slot.socket == nullptr || slot.protocol != SOCKET_PROTOCOL_UDP) return;
  if (address != nullptr) slot.remote_address = *address;
  if (port != nullptr) slot.remote_port = *port;
}

// --- SCIDs --------------------------------------------------------------------

bool IsScidInUse(uint8_t scid) {
  if (scid >= SOCKET_SLOT_COUNT) return false;
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  return socket_table[scid].socket != nullptr;
}

bool AnySocketInUse() {
  std::lock_guard<std::mutex> hold(socket_table_mutex);
  for (const socket_slot& slot : socket_table) {
    if (slot.socket != nullptr) return true;
  }
  return false;
}

// SCID_OPENING lasts until the thread finishes, so it covers open sockets too. With SCID 0 open
// and 1 finished this gives 1, and SocketOpenStart then waits for the deletion.
uint8_t FindFreeScid() {
  for (uint8_t scid = 0; scid < SOCKET_SLOT_COUNT; ++scid) {
    // A thread that has finished is only waiting for the queue task.
    if (scid_state[scid].load() != SCID_OPENING) return scid;
  }
  return NO_FREE_SCID;
}

uint8_t ScidState(uint8_t scid) { return scid_state[scid].load(); }
void SetScidState(uint8_t scid, uint8_t state) { scid_state[scid].store(state); }

void SocketThreadDeleted(uint8_t scid) {
  if (scid < SOCKET_SLOT_COUNT) scid_state[scid].store(SCID_FREE);
}

// --- Closing ------------------------------------------------------------------

uint8_t KVNetwork_CloseSCList(uint8_t scid) {
  socket_slot slot;
  const socket_ref handle = SocketSlotAcquire(scid, &slot);
  if (!handle) return RESULT_INVALID_SCID;
  const int result = SocketHandleShutDown(handle.get());
  // A layer error is at most logged; the slot's thread still does the clean-up, so the caller gets
  // RESULT_OK.
  if (result != NET_RESULT_SUCCESS) {
    if (slot.protocol != SOCKET_PROTOCOL_TCP) {
      PrintError("KVNetwork_CloseSCList : error 130 (%d)", result);
    } else if (slot.role == SOCKET_ROLE_CLIENT) {
      PrintError("KVNetwork_CloseSCList : error 110 (%d)", result);
    }
  }
  // Also ends a wait between two accept attempts.
  rtos_thread_wake(&socket_threads[scid]);
  return RESULT_OK;
}

uint8_t CloseAllSockets() {
  for (uint8_t scid = 0; scid < SOCKET_SLOT_COUNT; ++scid) {
    if (!IsScidInUse(scid)) continue;
    KVNetwork_CloseSCList(scid);
    // With all eight sockets open the pauses add up to 800 ms.
    rtos_delay_ms(CLOSE_ALL_PAUSE_MS);
  }
  return RESULT_OK;
}

void SocketTimerCheck(uint16_t) {
  const uint32_t now = rtos_time_ms();
  const uint32_t idle_close_s = g_app_config.fsock_options[FSOCK_IDLE_CLOSE];
  if (idle_close_s != 0) {
    socket_slot slots[SOCKET_SLOT_COUNT];
    // Working on a copy leaves the mutex free for SocketSlotAcquire below, which locks it itself.
    SocketTableSnapshot(slots);
    for (uint8_t scid = 0; scid < SOCKET_SLOT_COUNT; ++scid) {
      const socket_slot& slot = slots[scid];
      // Slots that have not reported CONNECT yet (remote port 0 on a
      // server, no activity time on a client still connecting) are left alone.
      if (slot.socket == nullptr || slot.protocol != SOCKET_PROTOCOL_TCP || slot.remote_port == 0 ||
          slot.last_activity_ms == 0) {
        continue;
      }
      if ((now - slot.last_activity_ms) / MS_PER_SECOND >= idle_close_s) {
        // The pointer in the copy may be stale by now, so a fresh reference is taken; it is empty
        // when the slot has been freed.
        if (const socket_ref handle = SocketSlotAcquire(scid, nullptr)) SocketHandleShutDown(handle.get());
      }
    }
  }
  const uint32_t restart_s = g_app_config.fsock_options[FSOCK_NO_DATA_RESTART];
  if (restart_s != 0 && (now - last_data_time.load()) / MS_PER_SECOND >= restart_s) SystemReboot();
}

void ResetDataModeState() {
  // The guard lasts to the closing brace, so the dropped buffer and the switch to command mode
  // both fall under it.
  s2w_tx_guard hold;
  SetDataModeScid(NO_DATA_MODE_SOCKET);
  s2w_tx_length = 0;
  SetDataModeSocketFlag(0);
  SetSerialMode(SERIAL_MODE_COMMAND);
}
