// The main loop's side of the air command: the packets posted to it and the
// run of their lines with the output captured.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <new>

#include "firmware/app/air_capture.h"
#include "firmware/app/air_command_internal.h"
#include "firmware/app/command_line.h"
#include "firmware/base/command_events.h"
#include "firmware/base/messages.h"
#include "firmware/serial/serial_core.h"

namespace {

// Packets posted and not yet run, oldest first. An event the full queue
// dropped leaves its entry behind; the bound pushes such entries out.
std::mutex pending_lock;
std::deque<air_blocks_ptr> pending;
uint16_t last_sequence = 0;

// Under the print lock, which also decides where prints go.
uint8_t daemon_status = AIR_STATUS_IDLE;
bool daemon_alive = false;
const air_command_blocks* capturing_blocks = nullptr;

std::atomic<bool> air_line_running{false};

void PublishStatus() {
  AirCaptureSetStatus(capturing_blocks != nullptr ? static_cast<uint8_t>(AIR_STATUS_CAPTURING) : daemon_status);
}

air_blocks_ptr TakePending(uint16_t sequence) {
  std::lock_guard<std::mutex> hold(pending_lock);
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if ((*it)->sequence == sequence) {
      air_blocks_ptr found = *it;
      pending.erase(it);
      return found;
    }
  }
  return nullptr;
}

void CopyText(char (&out)[AIR_COMMAND_BLOCK_SIZE], const char* text) {
  const size_t length = strnlen(text, AIR_COMMAND_BLOCK_SIZE - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

air_blocks_ptr AirBlocksCreate() {
  try {
    return std::make_shared<air_command_blocks>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void AirCommandPost(const air_blocks_ptr& blocks) {
  // The daemon's blocks serve packet after packet.
  {
    std::lock_guard<std::mutex> hold(blocks->lock);
    blocks->done = false;
  }
  PrintLock();
  blocks->replied = false;
  PrintUnlock();
  {
    std::lock_guard<std::mutex> hold(pending_lock);
    blocks->sequence = ++last_sequence;
    pending.push_back(blocks);
    while (pending.size() > COMMAND_QUEUE_LENGTH) pending.pop_front();
  }
  AirDaemonSetStatus(AIR_STATUS_POSTED);
  PostCommandEvent(CMD_EVENT_AIR_COMMAND, blocks->sequence);
}

bool AirCommandWaitDone(air_command_blocks& blocks, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> hold(blocks.lock);
  return blocks.ran.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&blocks] { return blocks.done; });
}

void AirCommandReplySoFar(const air_command_blocks& blocks, char (&out)[AIR_COMMAND_BLOCK_SIZE]) {
  PrintLock();
  if (capturing_blocks == &blocks) {
    CopyText(out, air_reply_buffer);
  } else if (blocks.replied) {
    CopyText(out, blocks.reply);
  } else {
    out[0] = '\0';
  }
  PrintUnlock();
}

void RunAirCommand(uint16_t sequence) {
  const air_blocks_ptr blocks = TakePending(sequence);
  if (!blocks) return;
  PrintLock();
  air_reply_buffer[0] = '\0';
  capturing_blocks = blocks.get();
  PublishStatus();
  PrintUnlock();

  air_line_running.store(true);
  for (const char* ch = blocks->command_text; *ch != '\0'; ++ch) AtLineInput(static_cast<uint8_t>(*ch));
  // A NUL may end the text inside a line: that unfinished line is the
  // peer's, and must not become the start of the host's next one.
  AtLineDiscard();
  air_line_running.store(false);

  PrintLock();
  CopyText(blocks->reply, air_reply_buffer);
  blocks->replied = true;
  capturing_blocks = nullptr;
  if (daemon_alive) daemon_status = AIR_STATUS_DONE;
  PublishStatus();
  PrintUnlock();
  {
    std::lock_guard<std::mutex> hold(blocks->lock);
    blocks->done = true;
  }
  blocks->ran.notify_all();
}

bool AirCommandLineRunning() { return air_line_running.load(); }

bool AirDaemonReserve() {
  PrintLock();
  const bool reserved = !daemon_alive;
  daemon_alive = true;
  PrintUnlock();
  return reserved;
}

bool AirCmdDaemonAlive() {
  PrintLock();
  const bool alive = daemon_alive;
  PrintUnlock();
  return alive;
}

void AirDaemonSetStatus(uint8_t status) {
  PrintLock();
  daemon_status = status;
  PublishStatus();
  PrintUnlock();
}

void AirDaemonEnded() {
  PrintLock();
  daemon_alive = false;
  daemon_status = AIR_STATUS_IDLE;
  PublishStatus();
  PrintUnlock();
}
