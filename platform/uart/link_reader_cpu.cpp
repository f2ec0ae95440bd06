/*
 * Shares one processor number between threads as a relaxed hint that orders no other data; -1
 * until first marked.
 */
#include "platform/uart/link_reader_cpu.h"

#include <sched.h>

#include <atomic>

#include "platform/uart/link_reader_cpu_internal.h"

namespace {
std::atomic<int> reader_cpu{-1};
}  // namespace

void link_reader_mark_cpu() { reader_cpu.store(sched_getcpu(), std::memory_order_relaxed); }

bool link_reader_beside_caller() { return reader_cpu.load(std::memory_order_relaxed) == sched_getcpu(); }
