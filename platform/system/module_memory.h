// The module's RAM as the debug options see it: one region of module
// addresses, held by the virtual module, never this process's own memory.
// Reads and writes outside the region are refused.
#pragma once
#include <cstdint>

constexpr uint32_t MODULE_RAM_BASE = 0x20000000u;
constexpr uint32_t MODULE_RAM_SIZE = 0x20000u;  // 128 KiB

// True when [address, address + length) lies inside the region (a length of
// 0 is inside when the address is).
bool module_memory_contains(uint32_t address, uint32_t length);
// False, and nothing copied, when the range is outside the region.
bool module_memory_read(uint32_t address, void* out, uint32_t length);
bool module_memory_write(uint32_t address, const void* data, uint32_t length);
