// YMODEM-1K sender with CRC-16: a header block with the file's name and
// length, data blocks of 1024 or 128 bytes, EOT, a closing empty header and a
// last EOT. Every wait is bounded in time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/crc16_xmodem.h"
#include "host/ymodem_protocol.h"
#include "uploader/serial_link.h"

constexpr uint32_t YMODEM_MAX_DATA_BLOCKS = 10000;
// Ten failures of one stage end the transfer.
constexpr int YMODEM_STAGE_ATTEMPTS = 10;

enum ymodem_result : uint8_t {
  YMODEM_OK = 0,
  YMODEM_GAVE_UP = 10,       // a stage used up its attempts
  YMODEM_CANCELLED = 0x18,   // the receiver sent CAN CAN
  YMODEM_LINE_LOST = 0xFD,   // the port hung up or went away
  YMODEM_NAME_UNFIT = 0xFE,  // name, NUL and length do not fit block 0
  YMODEM_TOO_MANY_BLOCKS = 0xFF,
};

// How long one wait for an answer lasts, in ms.
struct ymodem_waits {
  uint32_t header_ms = 10000;  // the receiver may erase flash first
  uint32_t data_ms = 10000;    // and write it block by block
  uint32_t eot_ms = 5000;
  uint32_t closing_ms = 5000;
  uint32_t final_eot_ms = 2000;  // answering it is optional
  // A 'C' this soon after the first data block is the receiver's request
  // for it that crossed it on the line, not an answer to it.
  uint32_t crossing_ms = 500;
};

struct ymodem_sender {
  serial_link* port = nullptr;
  FILE* out = nullptr;
  ymodem_waits waits;
  // "#" marks on the current console line; kept from one file to the next.
  int progress_marks = 0;
  uint8_t block[YMODEM_BLOCK_HEAD + YMODEM_LONG_FIELD] = {};
};

// Writes value in decimal without leading zeros and a NUL; returns the digit
// count. text holds at least 11 characters.
size_t UintToDecimal(uint32_t value, char* text);

// The name that block 0 carries: the part after the last '/'.
std::string ymodem_header_name(const char* file_argument);
// True when name, its NUL and the length digits fit the 128-byte field
// (zero bytes fill whatever is left).
bool ymodem_header_fits(const std::string& name, uint32_t length);
// Data blocks the image takes: 1024-byte blocks while 1024 bytes remain,
// then 128-byte blocks.
uint32_t ymodem_data_block_count(uint32_t length);

// Builds block 0 into block; false when the name does not fit.
bool YmodemPrepareHeader(const char* name, uint8_t* block, uint32_t length);
// Builds the data block numbered block_number from position; returns the
// field size (1024 while 1024 or more bytes remain, else 128, padded 0x1A).
size_t YmodemPrepareBlock(uint16_t block_number, uint32_t remaining, uint8_t* block, const uint8_t* position);

// Sends one file; the header carries the base name of file_argument. Prints
// "#" per data block sent. Returns a ymodem_result.
uint8_t Ymodem_SendPacket(ymodem_sender& sender, const char* file_argument, const uint8_t* image, uint32_t length);
