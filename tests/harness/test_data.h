// Data for transfers that must arrive whole: reproducible random bytes and
// the digest to compare them by.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// size bytes of every value, the same for the same seed.
std::string RandomBytes(size_t size, uint32_t seed);
// The SHA-256 digest of data, as 32 raw bytes.
std::string Sha256(const std::string& data);
