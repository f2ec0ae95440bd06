// The "Ravio queue" and "RavioQueueTask": work the networking side hands to a
// thread of its own, the nagle flush of the transmit buffer and the deletion
// of finished socket threads.
#pragma once
#include <cstdint>

constexpr uint32_t RAVIO_QUEUE_LENGTH = 20;

enum ravio_queue_code : uint16_t {
  RAVIO_QUEUE_FLUSH = 101,          // send the transmit buffer
  RAVIO_QUEUE_DELETE_THREAD = 111,  // argument: the SCID whose thread ended
};

// Creates the queue; false when it cannot be had.
bool RavioQueueInit();
// Starts "RavioQueueTask" on the queue.
void RavioQueueTaskStart();
// Without waiting; false when the queue is full or not there.
bool PostRavioQueue(uint16_t code, uint16_t argument);
// Entry of "RavioQueueTask"; never returns.
void ProcessRavioQueue(uint32_t unused);
