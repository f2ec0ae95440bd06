#include "uploader/ymodem_sender.h"

#include <cstring>

namespace {

enum reply_kind { REPLY_ACK, REPLY_OTHER, REPLY_SILENT, REPLY_CANCEL, REPLY_LOST };

// Non-ACK answers tolerated for the header and the closing block, which
// otherwise only count silent waits.
constexpr int kNonAckAnswerLimit = 10;

// Waits up to wait_ms for the answer to what was sent at sent_at. Every byte
// of a read is looked at, so an ACK behind another byte still counts; two
// CAN in a row, within or across reads, are the receiver's cancel.
// A 'C' soon after a data block is the receiver's request for the first
// block that crossed it on the line; skip_crossing_request skips it.
// A line that is gone ends the wait at once: waiting out the stage's
// attempts on it would only spin until their time was up.
reply_kind wait_reply(ymodem_sender& sender, uint32_t wait_ms, uint64_t sent_at, bool skip_crossing_request = false) {
  uint64_t deadline = sent_at + wait_ms;
  bool previous_can = false;
  while (true) {
    uint8_t reply[2];
    int got = sender.port->read_reply(reply, sizeof reply);
    if (got < 0 && sender.port->line_lost()) return REPLY_LOST;
    uint64_t now = sender.port->now_ms();
    bool ack = false;
    bool other = false;
    for (int i = 0; i < got; ++i) {
      uint8_t byte = reply[i];
      if (byte == YMODEM_CAN) {
        if (previous_can) return REPLY_CANCEL;
        previous_can = true;
        continue;
      }
      previous_can = false;
      if (byte == YMODEM_ACK) {
        ack = true;
      } else if (skip_crossing_request && byte == YMODEM_CRC_REQUEST && now - sent_at < sender.waits.crossing_ms) {
        // The receiver asked for the first block while it was on its way.
      } else {
        other = true;
      }
    }
    if (ack) return REPLY_ACK;
    if (other) return REPLY_OTHER;
    if (now >= deadline) return REPLY_SILENT;
  }
}

void print_text(ymodem_sender& sender, const char* text) { std::fputs(text, sender.out); }

void put_byte(ymodem_sender& sender, uint8_t byte) {
  if (!sender.port->write(&byte, 1)) print_text(sender, "Error: SerialPutChar()\r\n");
}

// Writes the block in sender.block with its CRC; returns when the last byte
// went out, as the time the answer is measured from.
uint64_t send_block(ymodem_sender& sender, size_t field_size) {
  const uint8_t* field = sender.block + YMODEM_BLOCK_HEAD;
  uint16_t crc = Crc16Xmodem(field_size, field);
  if (!sender.port->write(sender.block, YMODEM_BLOCK_HEAD + field_size)) {
    print_text(sender, "Error: WirteFile()\r\n");
  }
  put_byte(sender, static_cast<uint8_t>(crc >> 8));
  put_byte(sender, static_cast<uint8_t>(crc & 0xFF));
  return sender.port->now_ms();
}

void print_progress_mark(ymodem_sender& sender) {
  print_text(sender, "#");
  if (++sender.progress_marks > 80) {
    sender.progress_marks = 0;
    print_text(sender, "\r\n");
  }
  std::fflush(sender.out);
}

uint8_t cancelled(ymodem_sender& sender) {
  print_text(sender, "Ymodem_SendPacket : Canceled by receiver\r\n");
  return YMODEM_CANCELLED;
}

uint8_t line_lost(ymodem_sender& sender) {
  print_text(sender, "Ymodem_SendPacket : Line lost\r\n");
  return YMODEM_LINE_LOST;
}

// Sends the 128-byte block prepared in sender.block until it is ACKed.
// A non-ACK answer resends it; a silent wait counts toward the stage's
// limit. silent_text, when set, is printed for each silent wait.
uint8_t send_header_kind_block(ymodem_sender& sender, uint32_t wait_ms, const char* silent_text, int* silent_waits) {
  int non_ack_answers = 0;
  while (true) {
    uint64_t sent_at = send_block(sender, YMODEM_SHORT_FIELD);
    switch (wait_reply(sender, wait_ms, sent_at)) {
      case REPLY_ACK: return YMODEM_OK;
      case REPLY_CANCEL: return cancelled(sender);
      case REPLY_LOST: return line_lost(sender);
      case REPLY_OTHER:
        if (++non_ack_answers >= kNonAckAnswerLimit) return YMODEM_GAVE_UP;
        break;
      case REPLY_SILENT:
        if (silent_text != nullptr) print_text(sender, silent_text);
        if (++*silent_waits >= YMODEM_STAGE_ATTEMPTS) return YMODEM_GAVE_UP;
        break;
    }
  }
}

uint8_t send_data(ymodem_sender& sender, const uint8_t* image, uint32_t length) {
  const uint8_t* position = image;
  uint32_t remaining = length;
  uint16_t block_number = 1;
  while (remaining != 0) {
    size_t field_size = YmodemPrepareBlock(block_number, remaining, sender.block, position);
    int errors = 0;
    while (true) {
      print_progress_mark(sender);
      uint64_t sent_at = send_block(sender, field_size);
      reply_kind reply = wait_reply(sender, sender.waits.data_ms, sent_at, block_number == 1);
      if (reply == REPLY_ACK) break;
      if (reply == REPLY_CANCEL) return cancelled(sender);
      if (reply == REPLY_LOST) return line_lost(sender);
      if (++errors >= YMODEM_STAGE_ATTEMPTS) {
        print_text(sender, "Error : NAK \r\n");
        return YMODEM_GAVE_UP;
      }
    }
    position += field_size;
    if (remaining > field_size) {
      remaining -= static_cast<uint32_t>(field_size);
      ++block_number;
    } else {
      remaining = 0;
    }
  }
  return YMODEM_OK;
}

uint8_t send_end_of_transmission(ymodem_sender& sender) {
  for (int attempts = 0; attempts < YMODEM_STAGE_ATTEMPTS; ++attempts) {
    put_byte(sender, YMODEM_EOT);
    reply_kind reply = wait_reply(sender, sender.waits.eot_ms, sender.port->now_ms());
    if (reply == REPLY_ACK) return YMODEM_OK;
    if (reply == REPLY_CANCEL) return cancelled(sender);
    if (reply == REPLY_LOST) return line_lost(sender);
  }
  return YMODEM_GAVE_UP;
}

}  // namespace

size_t UintToDecimal(uint32_t value, char* text) {
  size_t digits = 0;
  for (uint32_t place = 1000000000u; place > 0; place /= 10) {
    uint32_t digit = (value / place) % 10;
    if (digit != 0 || digits > 0 || place == 1) text[digits++] = static_cast<char>('0' + digit);
  }
  text[digits] = '\0';
  return digits;
}

std::string ymodem_header_name(const char* file_argument) {
  const char* slash = std::strrchr(file_argument, '/');
  return slash != nullptr ? slash + 1 : file_argument;
}

bool ymodem_header_fits(const std::string& name, uint32_t length) {
  char digits[11];
  size_t digit_count = UintToDecimal(length, digits);
  // The digits may end the field: a receiver reads them up to the field's
  // end or the first NUL, whichever comes first.
  return name.size() + 1 + digit_count <= YMODEM_SHORT_FIELD;
}

uint32_t ymodem_data_block_count(uint32_t length) {
  uint32_t tail = length % YMODEM_LONG_FIELD;
  return length / YMODEM_LONG_FIELD + (tail + YMODEM_SHORT_FIELD - 1) / YMODEM_SHORT_FIELD;
}

bool YmodemPrepareHeader(const char* name, uint8_t* block, uint32_t length) {
  size_t name_length = std::strlen(name);
  if (!ymodem_header_fits(std::string(name, name_length), length)) return false;
  block[0] = YMODEM_SOH;
  block[1] = 0x00;
  block[2] = 0xFF;
  uint8_t* field = block + YMODEM_BLOCK_HEAD;
  std::memset(field, 0, YMODEM_SHORT_FIELD);
  std::memcpy(field, name, name_length);
  UintToDecimal(length, reinterpret_cast<char*>(field + name_length + 1));
  return true;
}

size_t YmodemPrepareBlock(uint16_t block_number, uint32_t remaining, uint8_t* block, const uint8_t* position) {
  size_t field_size = remaining >= YMODEM_LONG_FIELD ? YMODEM_LONG_FIELD : YMODEM_SHORT_FIELD;
  size_t taken = remaining < field_size ? remaining : field_size;
  block[0] = field_size == YMODEM_LONG_FIELD ? YMODEM_STX : YMODEM_SOH;
  block[1] = static_cast<uint8_t>(block_number & 0xFF);
  block[2] = static_cast<uint8_t>(~block[1]);
  std::memcpy(block + YMODEM_BLOCK_HEAD, position, taken);
  std::memset(block + YMODEM_BLOCK_HEAD + taken, YMODEM_PAD, field_size - taken);
  return field_size;
}

uint8_t Ymodem_SendPacket(ymodem_sender& sender, const char* file_argument, const uint8_t* image, uint32_t length) {
  // Both limits are checked before the first byte goes out, so a refused
  // file never leaves the receiver half-way through a transfer.
  std::string name = ymodem_header_name(file_argument);
  if (!YmodemPrepareHeader(name.c_str(), sender.block, length)) return YMODEM_NAME_UNFIT;
  if (ymodem_data_block_count(length) > YMODEM_MAX_DATA_BLOCKS) return YMODEM_TOO_MANY_BLOCKS;

  int header_silent_waits = 0;
  uint8_t result = send_header_kind_block(sender, sender.waits.header_ms, "Ymodem_SendPacket : File header, NAK\r\n",
                                          &header_silent_waits);
  if (result != YMODEM_OK) return result;

  result = send_data(sender, image, length);
  if (result != YMODEM_OK) return result;

  result = send_end_of_transmission(sender);
  if (result != YMODEM_OK) return result;

  sender.block[0] = YMODEM_SOH;
  sender.block[1] = 0x00;
  sender.block[2] = 0xFF;
  std::memset(sender.block + YMODEM_BLOCK_HEAD, 0, YMODEM_SHORT_FIELD);
  int closing_silent_waits = 0;
  result = send_header_kind_block(sender, sender.waits.closing_ms, nullptr, &closing_silent_waits);
  if (result != YMODEM_OK) return result;

  // Receivers that end the batch with the closing block need not answer it.
  put_byte(sender, YMODEM_EOT);
  if (wait_reply(sender, sender.waits.final_eot_ms, sender.port->now_ms()) != REPLY_ACK) {
    ++closing_silent_waits;
  }
  if (closing_silent_waits < YMODEM_STAGE_ATTEMPTS) return YMODEM_OK;
  return static_cast<uint8_t>(closing_silent_waits);
}
