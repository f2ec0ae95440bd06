// YMODEM's control bytes and block sizes, for the uploader's sender and the
// boot loader's receiver.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t YMODEM_SOH = 0x01;  // 128-byte block
constexpr uint8_t YMODEM_STX = 0x02;  // 1024-byte block
constexpr uint8_t YMODEM_EOT = 0x04;
constexpr uint8_t YMODEM_ACK = 0x06;
constexpr uint8_t YMODEM_NAK = 0x15;
constexpr uint8_t YMODEM_CAN = 0x18;
constexpr uint8_t YMODEM_PAD = 0x1A;
constexpr uint8_t YMODEM_CRC_REQUEST = 'C';

constexpr size_t YMODEM_BLOCK_HEAD = 3;  // start, number, its complement
constexpr size_t YMODEM_SHORT_FIELD = 128;
constexpr size_t YMODEM_LONG_FIELD = 1024;
