/*
 * Ring arithmetic over two running totals: each side asks for a contiguous run, copies, then
 * advances its own total.
 */
#include <algorithm>

#include "platform/uart/rx_stage_internal.h"

size_t rx_stage_held(const rx_stage& stage) { return stage.written.load() - stage.taken.load(); }

size_t rx_stage_free(const rx_stage& stage) { return rx_stage::SIZE - rx_stage_held(stage); }

size_t rx_stage_free_run(rx_stage& stage, uint8_t** at) {
  const size_t written = stage.written.load();
  const size_t place = written % rx_stage::SIZE;
  *at = stage.bytes + place;
  return std::min(rx_stage::SIZE - (written - stage.taken.load()), rx_stage::SIZE - place);
}

// Call once the bytes are in place: the new total is what shows them to the consumer.
void rx_stage_commit(rx_stage& stage, size_t count) { stage.written.fetch_add(count); }

size_t rx_stage_held_run(rx_stage& stage, const uint8_t** at) {
  const size_t taken = stage.taken.load();
  const size_t place = taken % rx_stage::SIZE;
  *at = stage.bytes + place;
  // With taken 65530 and written 65540 this gives 6 bytes; after their release the next call gives
  // the 4 at the start.
  return std::min(stage.written.load() - taken, rx_stage::SIZE - place);
}

void rx_stage_release(rx_stage& stage, size_t count) { stage.taken.fetch_add(count); }
