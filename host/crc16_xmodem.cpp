/*
 * Computes the CRC bit by bit without a table, highest bit of each byte first; empty input gives
 * 0.
 */
#include "host/crc16_xmodem.h"

uint16_t Crc16Xmodem(size_t length, const uint8_t* data) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data[i]) << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}
