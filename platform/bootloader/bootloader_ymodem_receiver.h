// The boot loader's YMODEM-1K receiver with CRC-16: one file per call, the
// header's name and length checked before the data, the whole file checked
// before its EOT is acknowledged. Any refusal cancels with CAN.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The line: reads wait up to timeout_ms for the first byte and return the
// count (0 on time-out); writes return 0 or -1.
struct ymodem_channel {
  void* context;
  size_t (*read)(void* context, uint8_t* buffer, size_t size, uint32_t timeout_ms);
  int (*write)(void* context, const uint8_t* data, size_t length);
};

enum ymodem_receive_result : int {
  YMODEM_RECEIVE_DONE = 0,
  YMODEM_RECEIVE_NO_FILE = 1,     // the sender ended its batch
  YMODEM_RECEIVE_NO_SENDER = -1,  // nothing came within the header waits
  YMODEM_RECEIVE_CANCELLED = -2,  // the sender sent CAN CAN
  YMODEM_RECEIVE_REFUSED = -3,    // a check said no; the sender got CAN
  YMODEM_RECEIVE_BROKEN = -4,     // errors or lost step; the sender got CAN
};

struct ymodem_receive_rules {
  void* context;
  // Decides on the header: the file's name and declared length. Null: any.
  bool (*accept_header)(void* context, const char* name, uint32_t length);
  // Decides on the whole file before its EOT is acknowledged; a file that
  // is to be kept is kept here, so that a failure still reaches the sender.
  bool (*accept_file)(void* context, const uint8_t* data, size_t length);
  uint32_t header_wait_ms;  // for the first block, asking with 'C' each second
  uint32_t max_length;
};

int ymodem_receive_file(const ymodem_channel& channel, const ymodem_receive_rules& rules, std::vector<uint8_t>* file);
