// A serial port that plays back a script of replies on a virtual clock, so
// waits of seconds run in no time. Each step is a burst of bytes (handed
// out over as many reads as it takes), a silence of some milliseconds, or
// one failing read, or the line going away (every read fails from then on).
// Once the script is used up the port stays silent.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "uploader/serial_link.h"
#include "uploader/ymodem_sender.h"

struct script_step {
  std::vector<uint8_t> bytes;
  uint32_t silence_ms = 0;
  bool fail = false;
  bool lost = false;
};

inline script_step reply(std::initializer_list<uint8_t> bytes) { return {bytes, 0, false}; }
inline script_step reply_text(const std::string& text) {
  return {std::vector<uint8_t>(text.begin(), text.end()), 0, false};
}
inline script_step silence(uint32_t ms) { return {{}, ms, false}; }
inline script_step failed_read() { return {{}, 0, true}; }
inline script_step line_gone() { return {{}, 0, true, true}; }

class scripted_link final : public serial_link {
 public:
  std::deque<script_step> script;
  std::vector<uint8_t> written;
  int reads = 0;
  bool writes_fail = false;
  uint64_t clock_ms = 0;

  int read(uint8_t* buffer, size_t size) override { return take(buffer, size); }
  int read_reply(uint8_t* buffer, size_t size) override { return take(buffer, size); }
  bool write(const uint8_t* data, size_t length) override {
    if (writes_fail) return false;
    written.insert(written.end(), data, data + length);
    return true;
  }
  uint64_t now_ms() override { return clock_ms; }
  bool line_lost() override { return lost_; }

 private:
  int take(uint8_t* buffer, size_t size) {
    ++reads;
    if (lost_) return -1;  // a gone line fails at once
    // What a real port would spend on a read that brings nothing.
    uint32_t empty_read_ms = PORT_READ_TOTAL_MULTIPLIER_MS * static_cast<uint32_t>(size) + PORT_READ_TOTAL_CONSTANT_MS;
    if (script.empty()) {
      clock_ms += empty_read_ms;
      return 0;
    }
    script_step& step = script.front();
    if (step.fail) {
      lost_ = step.lost;
      script.pop_front();
      clock_ms += empty_read_ms;
      return -1;
    }
    if (step.bytes.empty()) {
      clock_ms += empty_read_ms;
      if (step.silence_ms <= empty_read_ms) script.pop_front();
      else step.silence_ms -= empty_read_ms;
      return 0;
    }
    size_t count = step.bytes.size() < size ? step.bytes.size() : size;
    for (size_t i = 0; i < count; ++i) buffer[i] = step.bytes[i];
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<long>(count));
    if (step.bytes.empty()) script.pop_front();
    clock_ms += 1;
    return static_cast<int>(count);
  }
  bool lost_ = false;
};

// One unit the sender wrote: a block with its fields, or a single byte.
struct sent_frame {
  uint8_t start = 0;
  uint8_t number = 0;
  uint8_t complement = 0;
  std::vector<uint8_t> field;
  bool crc_ok = false;
};

// Cuts the sender's output into blocks and single bytes (EOT).
inline std::vector<sent_frame> split_frames(const std::vector<uint8_t>& out) {
  std::vector<sent_frame> frames;
  size_t i = 0;
  while (i < out.size()) {
    sent_frame frame;
    frame.start = out[i];
    size_t field = frame.start == YMODEM_SOH ? YMODEM_SHORT_FIELD : frame.start == YMODEM_STX ? YMODEM_LONG_FIELD : 0;
    if (field == 0 || i + 3 + field + 2 > out.size()) {
      frames.push_back(frame);
      ++i;
      continue;
    }
    frame.number = out[i + 1];
    frame.complement = out[i + 2];
    frame.field.assign(out.begin() + static_cast<long>(i + 3), out.begin() + static_cast<long>(i + 3 + field));
    uint16_t crc = static_cast<uint16_t>((out[i + 3 + field] << 8) | out[i + 4 + field]);
    frame.crc_ok = crc == Crc16Xmodem(field, frame.field.data());
    frames.push_back(frame);
    i += 3 + field + 2;
  }
  return frames;
}

// Captures what the code under test prints.
class captured_output {
 public:
  captured_output() : file_(open_memstream(&buffer_, &size_)) {}
  ~captured_output() {
    std::fclose(file_);
    std::free(buffer_);
  }
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;
  FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};
