/*
 * Answers as a socket manager with no socket open: closing any SCID gives 3, the free one is 0,
 * and only ResetDataModeState changes state.
 */
#include "firmware/socket_table.h"

#include "firmware/serial_core.h"

std::atomic<uint32_t> last_data_time{0};
std::atomic<uint16_t> socket_stack_kb{4};

uint8_t KVNetwork_CloseSCList(uint8_t) { return 3; }

uint8_t CloseAllSockets() { return 0; }

bool IsScidInUse(uint8_t) { return false; }

uint8_t FindFreeScid() { return 0; }

void SocketTimerCheck(uint16_t) {}

void AutoOpenStoredSocket(uint16_t) {}

void ResetDataModeState() {
  data_mode_scid.store(NO_DATA_MODE_SOCKET);
  data_mode_socket_flag.store(0);
  s2w_serial_mode.store(SERIAL_MODE_COMMAND);
}
