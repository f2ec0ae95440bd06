#include "platform/bootloader/bootloader_ymodem_receiver.h"

#include <cstdlib>
#include <cstring>

#include "host/crc16_xmodem.h"
#include "host/ymodem_protocol.h"

namespace {

constexpr uint32_t REQUEST_INTERVAL_MS = 1000;
constexpr uint32_t BYTE_WAIT_MS = 1000;      // inside a block
constexpr uint32_t DATA_WAIT_MS = 5000;      // for the next block
constexpr uint32_t CLOSING_WAITS = 3;        // seconds for the closing block
constexpr uint32_t LAST_EOT_WAIT_MS = 1000;  // the uploader's extra EOT
constexpr int ERROR_LIMIT = 10;

struct block {
  uint8_t start = 0;
  uint8_t number = 0;
  size_t field_size = 0;
  uint8_t field[YMODEM_LONG_FIELD] = {};
};

enum read_outcome { READ_BLOCK, READ_EOT, READ_CANCEL, READ_SILENT, READ_BAD };

void send(const ymodem_channel& channel, uint8_t byte) { channel.write(channel.context, &byte, 1); }

void send_cancel(const ymodem_channel& channel) {
  static const uint8_t cancel[] = {YMODEM_CAN, YMODEM_CAN, YMODEM_CAN, YMODEM_CAN, YMODEM_CAN};
  channel.write(channel.context, cancel, sizeof cancel);
}

bool read_exact(const ymodem_channel& channel, uint8_t* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    size_t n = channel.read(channel.context, buffer + got, size - got, BYTE_WAIT_MS);
    if (n == 0) return false;
    got += n;
  }
  return true;
}

// Reads the next unit from the sender: a whole block (checked), EOT, CAN CAN
// or nothing within wait_ms. Stray bytes before a start byte are skipped.
read_outcome read_unit(const ymodem_channel& channel, uint32_t wait_ms, block* out) {
  bool previous_can = false;
  while (true) {
    uint8_t first = 0;
    if (channel.read(channel.context, &first, 1, wait_ms) == 0) return READ_SILENT;
    if (first == YMODEM_CAN) {
      if (previous_can) return READ_CANCEL;
      previous_can = true;
      continue;
    }
    previous_can = false;
    if (first == YMODEM_EOT) return READ_EOT;
    if (first != YMODEM_SOH && first != YMODEM_STX) continue;
    out->start = first;
    out->field_size = first == YMODEM_STX ? YMODEM_LONG_FIELD : YMODEM_SHORT_FIELD;
    uint8_t number[2];
    uint8_t crc[2];
    if (!read_exact(channel, number, 2) || !read_exact(channel, out->field, out->field_size) ||
        !read_exact(channel, crc, 2)) {
      return READ_BAD;
    }
    if (static_cast<uint8_t>(number[0] ^ number[1]) != 0xFF) return READ_BAD;
    if (Crc16Xmodem(out->field_size, out->field) != static_cast<uint16_t>((crc[0] << 8) | crc[1])) return READ_BAD;
    out->number = number[0];
    return READ_BLOCK;
  }
}

// Block 0: the name, a NUL, the length in decimal. False when there is no
// length the receiver can hold to.
bool parse_header(const block& header, char* name, size_t name_size, uint32_t* length) {
  const char* field = reinterpret_cast<const char*>(header.field);
  size_t name_length = strnlen(field, header.field_size);
  if (name_length + 1 >= header.field_size || name_length >= name_size) return false;
  std::memcpy(name, field, name_length);
  name[name_length] = '\0';
  const char* digits = field + name_length + 1;
  const char* end = field + header.field_size;
  uint64_t value = 0;
  const char* p = digits;
  while (p < end && *p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > UINT32_MAX) return false;
    ++p;
  }
  if (p == digits || (p < end && *p != '\0' && *p != ' ')) return false;
  *length = static_cast<uint32_t>(value);
  return true;
}

// Waits for block 0, asking with 'C' after each silent second.
read_outcome wait_for_block_zero(const ymodem_channel& channel, uint32_t wait_ms, block* header) {
  uint32_t waited = 0;
  int errors = 0;
  while (true) {
    read_outcome outcome = read_unit(channel, REQUEST_INTERVAL_MS, header);
    if (outcome == READ_BLOCK && header->number == 0) return READ_BLOCK;
    if (outcome == READ_CANCEL) return READ_CANCEL;
    if (outcome == READ_BAD) {
      if (++errors >= ERROR_LIMIT) return READ_BAD;
      send(channel, YMODEM_NAK);
      continue;
    }
    if (outcome == READ_SILENT) {
      waited += REQUEST_INTERVAL_MS;
      if (waited >= wait_ms) return READ_SILENT;
      send(channel, YMODEM_CRC_REQUEST);
    }
    // An EOT or a data block here is left over from an earlier transfer.
    if (outcome == READ_EOT || outcome == READ_BLOCK) send(channel, YMODEM_ACK);
  }
}

int broken(const ymodem_channel& channel) {
  send_cancel(channel);
  return YMODEM_RECEIVE_BROKEN;
}

// Not one of the YMODEM_RECEIVE_ results: the steps so far went well.
constexpr int RECEIVE_GOING_ON = 100;

// Block 0 names the file, or (empty) ends the batch. Returns RECEIVE_GOING_ON
// with the length once the header is accepted and answered.
int take_header(const ymodem_channel& channel, const ymodem_receive_rules& rules, const block& header,
                uint32_t* length) {
  char name[YMODEM_LONG_FIELD];
  if (header.field[0] == 0) {
    send(channel, YMODEM_ACK);
    return YMODEM_RECEIVE_NO_FILE;
  }
  if (!parse_header(header, name, sizeof name, length) || *length > rules.max_length ||
      (rules.accept_header != nullptr && !rules.accept_header(rules.context, name, *length))) {
    send_cancel(channel);
    return YMODEM_RECEIVE_REFUSED;
  }
  // ACK the header and ask for the data, as senders that wait for it expect.
  static const uint8_t header_answer[] = {YMODEM_ACK, YMODEM_CRC_REQUEST};
  channel.write(channel.context, header_answer, sizeof header_answer);
  return RECEIVE_GOING_ON;
}

// Collects the data blocks up to the sender's EOT. Returns RECEIVE_GOING_ON
// when the EOT arrived.
int receive_data(const ymodem_channel& channel, uint32_t length, std::vector<uint8_t>* file) {
  block unit;
  uint8_t expected = 1;
  int errors = 0;
  while (true) {
    read_outcome outcome = read_unit(channel, DATA_WAIT_MS, &unit);
    if (outcome == READ_CANCEL) return YMODEM_RECEIVE_CANCELLED;
    if (outcome == READ_EOT) return RECEIVE_GOING_ON;
    if (outcome == READ_SILENT || outcome == READ_BAD) {
      if (++errors >= ERROR_LIMIT) return broken(channel);
      send(channel, YMODEM_NAK);
      continue;
    }
    errors = 0;
    if (unit.number == expected) {
      if (file->size() + unit.field_size > static_cast<size_t>(length) + YMODEM_LONG_FIELD) return broken(channel);
      file->insert(file->end(), unit.field, unit.field + unit.field_size);
      ++expected;
      send(channel, YMODEM_ACK);
    } else if (unit.number == static_cast<uint8_t>(expected - 1)) {
      send(channel, YMODEM_ACK);  // a repeat whose ACK was lost
    } else {
      return broken(channel);
    }
  }
}

// Cuts the padding off the last block and lets the caller judge the file;
// answers the EOT when it passes. Returns RECEIVE_GOING_ON then.
int settle_file(const ymodem_channel& channel, const ymodem_receive_rules& rules, uint32_t length,
                std::vector<uint8_t>* file) {
  if (file->size() < length) return broken(channel);
  file->resize(length);
  if (rules.accept_file != nullptr && !rules.accept_file(rules.context, file->data(), file->size())) {
    send_cancel(channel);
    return YMODEM_RECEIVE_REFUSED;
  }
  send(channel, YMODEM_ACK);
  return RECEIVE_GOING_ON;
}

// The closing block ends the batch; the uploader follows it with one more
// EOT. Neither changes the file, so their absence is no failure.
void answer_closing(const ymodem_channel& channel) {
  block unit;
  for (uint32_t second = 0; second < CLOSING_WAITS; ++second) {
    read_outcome outcome = read_unit(channel, REQUEST_INTERVAL_MS, &unit);
    if (outcome == READ_BLOCK && unit.number == 0) {
      send(channel, YMODEM_ACK);
      if (read_unit(channel, LAST_EOT_WAIT_MS, &unit) == READ_EOT) send(channel, YMODEM_ACK);
      break;
    }
    if (outcome == READ_EOT) send(channel, YMODEM_ACK);  // our EOT answer went missing
    else if (outcome == READ_SILENT) send(channel, YMODEM_CRC_REQUEST);
    else if (outcome == READ_CANCEL) break;
  }
}

}  // namespace

int ymodem_receive_file(const ymodem_channel& channel, const ymodem_receive_rules& rules, std::vector<uint8_t>* file) {
  file->clear();
  block header;
  read_outcome outcome = wait_for_block_zero(channel, rules.header_wait_ms, &header);
  if (outcome == READ_SILENT) return YMODEM_RECEIVE_NO_SENDER;
  if (outcome == READ_CANCEL) return YMODEM_RECEIVE_CANCELLED;
  if (outcome != READ_BLOCK) return broken(channel);

  uint32_t length = 0;
  int result = take_header(channel, rules, header, &length);
  if (result != RECEIVE_GOING_ON) return result;
  result = receive_data(channel, length, file);
  if (result != RECEIVE_GOING_ON) return result;
  result = settle_file(channel, rules, length, file);
  if (result != RECEIVE_GOING_ON) return result;
  answer_closing(channel);
  return YMODEM_RECEIVE_DONE;
}
