/*
 * Makes byte strings from a seed and hashes them with OpenSSL's SHA-256.
 */
#include "tests/harness/test_data.h"

#include <openssl/sha.h>

#include <random>

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  // Keeps the low eight bits of each draw; the C++ standard fixes mt19937's sequence.
  for (char& c : data) c = static_cast<char>(generator());
  return data;
}

std::string Sha256(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}
