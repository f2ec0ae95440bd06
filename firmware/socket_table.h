// The socket manager: eight socket slots, one per socket id (SCID 0-7), each
// served by a thread of its own while it is open. This header is what the
// rest of the firmware uses to look sockets up, close them and open the
// stored socket once a link is up.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint8_t SOCKET_SLOT_COUNT = 8;
constexpr uint8_t NO_FREE_SCID = 255;

// Tears down the socket of one SCID from any thread; its own thread then
// cleans the slot up and reports DISCONNECT. 3 when the SCID is above 7 or
// not in use, else 0.
uint8_t KVNetwork_CloseSCList(uint8_t scid);
// KVNetwork_CloseSCList for every used SCID, each followed by 100 ms. 0.
uint8_t CloseAllSockets();
// True when the SCID is at most 7 and its slot holds a socket.
bool IsScidInUse(uint8_t scid);
// The lowest free SCID (one with no socket and no open on its way), or
// NO_FREE_SCID with all eight taken.
uint8_t FindFreeScid();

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

// Time (RTOS ms clock) of the last socket data, of the last TCP CONNECT and
// of the start of the main loop.
extern std::atomic<uint32_t> last_data_time;
// Stack of each socket thread in KB.
extern std::atomic<uint16_t> socket_stack_kb;
