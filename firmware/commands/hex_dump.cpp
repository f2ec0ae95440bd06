/*
 * Reads module memory line by line and prints it as hexadecimal and text. Both dumps fill a
 * dump_line through ReadLine and share HexDumpFormatLine, which builds the text in a fixed buffer;
 * they differ in address width and in whether alike lines are left out. A failed read ends the
 * dump silently, with the lines before it already printed. The compact dump also remembers the
 * previous line and the class of a shown one to decide what to suppress.
 */
#include "firmware/commands/hex_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "firmware/base/messages.h"
#include "platform/system/module_memory.h"

namespace {

constexpr uint32_t HEX_DUMP_HALF = 8;
constexpr char HEX_DUMP_DOTS[] = "................................................................................\r\n";

// The ASCII range from space to tilde; control characters, 0x7F and bytes from 0x80 up would
// disturb the text column and appear as dots.
bool Printable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

void Append(char (&out)[HEX_DUMP_LINE_SIZE], size_t* length, const char* text) {
  // One byte is kept back for the NUL. Since length never exceeds the buffer size minus one, the
  // subtraction cannot wrap, and text that does not fit is cut.
  const size_t room = HEX_DUMP_LINE_SIZE - 1 - *length;
  const size_t count = std::min(std::strlen(text), room);
  std::memcpy(out + *length, text, count);
  *length += count;
  out[*length] = '\0';
}

struct dump_line {
  uint32_t address = 0;
  uint8_t bytes[HEX_DUMP_LINE_BYTES] = {};
  uint32_t count = 0;
};

bool ReadLine(uint32_t address, uint32_t count, dump_line* line) {
  line->address = address;
  // The count must not exceed HEX_DUMP_LINE_BYTES, the size of the array the read fills; both
  // dumps limit it before calling.
  line->count = count;
  return module_memory_read(address, line->bytes, count);
}

bool Uniform(const dump_line& line) {
  // Compares with the first byte, so a line of a single byte counts as uniform.
  for (uint32_t i = 1; i < line.count; ++i) {
    if (line.bytes[i] != line.bytes[0]) return false;
  }
  return true;
}

bool SameBytes(const dump_line& a, const dump_line& b) {
  // Addresses are left out of the comparison, because they differ from line to line.
  return a.count == b.count && std::memcmp(a.bytes, b.bytes, a.count) == 0;
}

void PrintCompactLine(const dump_line& line) {
  char text[HEX_DUMP_LINE_SIZE];
  HexDumpFormatLine(text, 9, line.address, line.bytes, line.count);
  PrintReply("%s", text);
}

}  // namespace

size_t HexDumpFormatLine(char (&out)[HEX_DUMP_LINE_SIZE], int address_digits, uint32_t address, const uint8_t* bytes,
                         uint32_t count) {
  // A full line with nine address digits takes 12 characters for the address, 48 for the bytes, 1
  // for the middle space, 3 before the text, 16 for the text and 2 for the line end: 82, well
  // within the buffer.
  if (count > HEX_DUMP_LINE_BYTES) count = HEX_DUMP_LINE_BYTES;
  size_t length = 0;
  out[0] = '\0';
  char piece[16];
  std::snprintf(piece, sizeof piece, "%0*x   ", address_digits, address);
  Append(out, &length, piece);
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(piece, sizeof piece, "%02x ", bytes[i]);
    Append(out, &length, piece);
    if (i + 1 == HEX_DUMP_HALF) Append(out, &length, " ");
  }
  if (count < HEX_DUMP_LINE_BYTES) {
    // The middle space of a line that does not reach it, then the missing
    // columns, so the text column lines up with a full line's.
    if (count < HEX_DUMP_HALF) Append(out, &length, " ");
    // With 5 bytes this gives 15 characters, the middle space and 11 * 3 = 33 more: 49, the same
    // as the 48 + 1 of a full line.
    for (uint32_t i = count; i < HEX_DUMP_LINE_BYTES; ++i) Append(out, &length, "   ");
  }
  Append(out, &length, "   ");
  for (uint32_t i = 0; i < count; ++i) {
    const char text[2] = {Printable(bytes[i]) ? static_cast<char>(bytes[i]) : '.', '\0'};
    Append(out, &length, text);
  }
  Append(out, &length, "\r\n");
  return length;
}

void HexDumpLine(uint32_t address, const uint8_t* bytes, uint32_t count) {
  char text[HEX_DUMP_LINE_SIZE];
  HexDumpFormatLine(text, 8, address, bytes, count);
  PrintReply("%s", text);
}

void HexDump(uint32_t address, int32_t length) {
  if (length <= 0) return;
  uint32_t left = static_cast<uint32_t>(length);
  dump_line line;
  while (left > 0) {
    // Never more than what is left, so the subtraction below ends at exactly 0: a length of 40
    // gives lines of 16, 16 and 8.
    const uint32_t count = left < HEX_DUMP_LINE_BYTES ? left : HEX_DUMP_LINE_BYTES;
    if (!ReadLine(address, count, &line)) return;
    HexDumpLine(line.address, line.bytes, line.count);
    address += count;
    left -= count;
  }
}

void HexDumpCompact(uint32_t address, uint32_t length) {
  if (length == 0) return;
  dump_line line;
  if (length <= HEX_DUMP_LINE_BYTES) {
    if (ReadLine(address, length, &line)) PrintCompactLine(line);
    return;
  }
  dump_line previous;
  bool first = true;
  bool previous_suppressed = false;
  bool recorded_uniform = true;
  uint32_t left = length;
  // Strictly greater, so 1 to 16 bytes always remain for the last line after the loop: 48 bytes
  // make two passes and leave 16.
  while (left > HEX_DUMP_LINE_BYTES) {
    if (!ReadLine(address, HEX_DUMP_LINE_BYTES, &line)) return;
    const bool uniform = Uniform(line);
    if (first) {
      PrintCompactLine(line);
      first = false;
      previous_suppressed = false;
    } else if (SameBytes(line, previous) || uniform == recorded_uniform) {
      // The dots are printed once at the start of a suppressed run; further lines of the same run
      // print nothing.
      if (!previous_suppressed) {
        PrintReply("%s", HEX_DUMP_DOTS);
        PrintReply("%s", HEX_DUMP_DOTS);
      }
      previous_suppressed = true;
    } else {
      // Shows the last line of the run that just ended, so the reader sees the address up to which
      // lines were left out.
      if (previous_suppressed) PrintCompactLine(previous);
      PrintCompactLine(line);
      recorded_uniform = uniform;
      previous_suppressed = false;
    }
    previous = line;
    address += HEX_DUMP_LINE_BYTES;
    left -= HEX_DUMP_LINE_BYTES;
  }
  // The last line is printed whether or not it resembles the one before, so the end of the range
  // is visible.
  if (ReadLine(address, left, &line)) PrintCompactLine(line);
}
