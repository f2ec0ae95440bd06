// The endpoint's receive stage: bytes the reader took off the line ahead of
// the firmware's ring, as a UART's FIFO holds them. One producer (the reader
// thread) fills it; draining is serialised by the caller, so whichever
// thread lets the host send again can refill the ring without a wake-up.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct rx_stage {
  static constexpr size_t SIZE = 64 * 1024;
  uint8_t bytes[SIZE];
  // Running totals: held = written - taken; a byte's place is its total
  // modulo SIZE.
  std::atomic<size_t> written{0};
  std::atomic<size_t> taken{0};
};

size_t rx_stage_held(const rx_stage& stage);
size_t rx_stage_free(const rx_stage& stage);
// The free run the producer may read into: *at and its length (up to the
// wrap), 0 when the stage is full.
size_t rx_stage_free_run(rx_stage& stage, uint8_t** at);
// The producer filled count bytes of its free run.
void rx_stage_commit(rx_stage& stage, size_t count);
// The oldest held run (up to the wrap) and its length; 0 when empty.
size_t rx_stage_held_run(rx_stage& stage, const uint8_t** at);
// The consumer handed on count bytes of its held run.
void rx_stage_release(rx_stage& stage, size_t count);
