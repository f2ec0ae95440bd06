/*
 * Backs a fixed window of module addresses with one static array. Reads and writes first pass the
 * same range check, then copy under one lock, so a read never sees half of a concurrent write.
 */
#include "platform/system/module_memory.h"

#include <cstring>
#include <mutex>

namespace {

// Zero at every start, as RAM after a reset is for the debug options.
uint8_t module_ram[MODULE_RAM_SIZE];
std::mutex module_ram_lock;

}  // namespace

bool module_memory_contains(uint32_t address, uint32_t length) {
  if (address < MODULE_RAM_BASE) return false;
  const uint64_t offset = address - MODULE_RAM_BASE;
  if (length == 0) return offset < MODULE_RAM_SIZE;
  // The 64-bit sum cannot wrap: offset 0x1FFFF with length 0xFFFFFFFF gives 0x10001FFFE and is
  // refused.
  return offset + length <= MODULE_RAM_SIZE;
}

bool module_memory_read(uint32_t address, void* out, uint32_t length) {
  if (!module_memory_contains(address, length)) return false;
  std::lock_guard<std::mutex> hold(module_ram_lock);
  std::memcpy(out, module_ram + (address - MODULE_RAM_BASE), length);
  return true;
}

bool module_memory_write(uint32_t address, const void* data, uint32_t length) {
  if (!module_memory_contains(address, length)) return false;
  std::lock_guard<std::mutex> hold(module_ram_lock);
  std::memcpy(module_ram + (address - MODULE_RAM_BASE), data, length);
  return true;
}
