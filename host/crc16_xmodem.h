// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR),
// the check of YMODEM blocks; shared by the uploader and the boot loader's
// upload mode.
#pragma once
#include <cstddef>
#include <cstdint>

uint16_t Crc16Xmodem(size_t length, const uint8_t* data);
