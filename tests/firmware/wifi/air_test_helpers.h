// Helpers for tests that describe an air: a loopback subnet of the test's
// own and the WPA PSK computed independently of the module.
#pragma once
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

namespace wifi_test {

// A loopback /24 ("127.a.b") no other test process is likely to use at the same time.
inline std::string PrivateLoopbackPrefix() {
  std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  return "127." + std::to_string(20 + random() % 230) + "." + std::to_string(random() % 256);
}

// Two hexadecimal digits per byte, lower case.
inline std::string HexText(const void* data, size_t length) {
  std::string hex;
  char pair[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<const unsigned char*>(data)[i]);
    hex += pair;
  }
  return hex;
}

// The 64 hexadecimal digits of the WPA PSK, computed here with OpenSSL.
inline std::string PskHex(const std::string& passphrase, const std::string& ssid) {
  unsigned char psk[32];
  PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                         reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()), 4096,
                         sizeof psk, psk);
  return HexText(psk, sizeof psk);
}

}  // namespace wifi_test
