// The socket manager: eight socket slots, one per socket id (SCID 0-7), each
// served by a thread of its own ("Socket-%d") while it is open. This header
// is what the rest of the firmware uses to open, look up and close sockets.
//
// Slot lifetime: the stack socket of a slot is a shared handle. The slot's
// thread holds one reference from creation to its clean-up; a sender or a
// closer takes one for the length of its call. Closing from another thread
// only shuts the socket down, which wakes its thread; the socket itself is
// deleted with the last reference. So no send ever reaches a descriptor that
// was reused, nor the next client of a server that listens again.
#pragma once
#include <atomic>
#include <cstdint>

#include "firmware/net/network_layer.h"
#include "platform/rtos/kit_rtos.h"

constexpr uint8_t SOCKET_SLOT_COUNT = 8;
constexpr uint8_t NO_FREE_SCID = 255;

constexpr uint8_t SOCKET_PROTOCOL_FREE = 0;
constexpr uint8_t SOCKET_PROTOCOL_UDP = 1;
constexpr uint8_t SOCKET_PROTOCOL_TCP = 2;
constexpr uint8_t SOCKET_ROLE_CLIENT = 0;
constexpr uint8_t SOCKET_ROLE_SERVER = 1;
constexpr char SOCKET_TLS = 'S';
constexpr char SOCKET_PLAIN = 'N';

// The stack socket of a slot with its reference count (socket_thread.cpp).
struct socket_handle;

struct socket_slot {
  uint8_t protocol;      // SOCKET_PROTOCOL_*
  uint8_t role;          // SOCKET_ROLE_*
  uint16_t remote_port;  // a server's client, a UDP server's last sender, else as asked
  net_address remote_address;
  uint16_t local_port;        // as bound
  uint8_t data_mode;          // opened with D-Mode 1
  char tls;                   // SOCKET_TLS or SOCKET_PLAIN
  uint8_t connected;          // a TCP server has a client
  socket_handle* socket;      // null: the slot is free
  uint8_t close_requested;    // a TCP server ends instead of listening again
  uint32_t last_activity_ms;  // last send or receive
};

// Opens a socket on the SCID that FindFreeScid gave: the SCID's thread
// copies the request, resolves domain_name for a remote 0.0.0.0 and reports
// CONNECT, LISTEN or the failure later. Waits for an earlier open to be taken.
void SocketOpenStart(uint8_t scid, bool tcp, bool server, char tls, net_address remote_address, uint16_t remote_port,
                     uint16_t local_port, uint8_t data_mode);

// Tears down the socket of one SCID from any thread; its own thread then
// cleans the slot up and reports DISCONNECT. 3 when the SCID is above 7 or
// not in use, else 0.
uint8_t KVNetwork_CloseSCList(uint8_t scid);
// KVNetwork_CloseSCList for every used SCID, each followed by 100 ms. 0.
uint8_t CloseAllSockets();
// True when the SCID is at most 7 and its slot holds a socket.
bool IsScidInUse(uint8_t scid);
// Whether any slot holds a socket.
bool AnySocketInUse();
// The lowest free SCID (no socket and no open on its way), or NO_FREE_SCID.
uint8_t FindFreeScid();

// A consistent copy of one slot; false (and a zero copy) when it is free.
bool SocketSlotSnapshot(uint8_t scid, socket_slot* out);
// Copies of all eight slots, free ones zero.
void SocketTableSnapshot(socket_slot (&out)[SOCKET_SLOT_COUNT]);
// "+SMGMT=": a TCP server ends when its socket is torn down. False when the
// SCID is not in use.
bool SocketSlotRequestClose(uint8_t scid);
// "+SSEND=" on a UDP slot: where its datagrams go (either may be null).
void SocketSlotSetUdpRemote(uint8_t scid, const net_address* address, const uint16_t* port);

// Command event 104 (application thread): idle close of TCP connections and
// the restart after a long time without socket data.
void SocketTimerCheck(uint16_t argument);

// Command event 103, and the first step of event 101 (application thread):
// opens the socket stored by "+SCON=" with open type "S" or "SO" when no
// socket is open.
void AutoOpenStoredSocket(uint16_t argument);

// Leaves data mode after the link went away: no data-mode socket, the
// transmit buffer emptied (unsent bytes dropped), command mode.
void ResetDataModeState();

// Notes the time (RTOS ms clock) of the last socket data, of the last TCP
// CONNECT or of the start of the main loop: the no-data restart counts from it.
void SetLastDataTime(uint32_t now_ms);
// Stack of each socket thread in KB.
extern std::atomic<uint16_t> socket_stack_kb;

// --- For the socket manager's own files -----------------------------------

// One thread record per SCID; the "Ravio queue" task deletes a finished one
// and then calls SocketThreadDeleted, which frees the SCID for the next open.
extern wiced_thread_t socket_threads[SOCKET_SLOT_COUNT];
void SocketThreadDeleted(uint8_t scid);
