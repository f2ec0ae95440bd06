// What the air command daemon and the run of its lines share: the blocks of
// one packet, the queue of packets posted to the main loop, and the status.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "firmware/app/air_command.h"

// One packet's text and the reply its lines printed. Shared by the daemon
// and the queued command event; freed with the last of them.
struct air_command_blocks {
  char command_text[AIR_COMMAND_BLOCK_SIZE] = {};
  char reply[AIR_COMMAND_BLOCK_SIZE] = {};
  uint16_t sequence = 0;
  bool replied = false;  // reply written; under the print lock
  std::mutex lock;
  std::condition_variable ran;
  bool done = false;  // under lock
};
using air_blocks_ptr = std::shared_ptr<air_command_blocks>;

// Null when there is no memory for them.
air_blocks_ptr AirBlocksCreate();
// Queues the blocks under a new sequence number and posts event 106 for it.
void AirCommandPost(const air_blocks_ptr& blocks);
// Waits up to timeout_ms for the blocks' lines to have run.
bool AirCommandWaitDone(air_command_blocks& blocks, uint32_t timeout_ms);
// The blocks' reply as far as it is captured now (empty before the lines
// start) into out.
void AirCommandReplySoFar(const air_command_blocks& blocks, char (&out)[AIR_COMMAND_BLOCK_SIZE]);

// Daemon life: reserve before the thread is created (false when a daemon is
// alive), the status it shows, and its end.
bool AirDaemonReserve();
void AirDaemonSetStatus(uint8_t status);
void AirDaemonEnded();
