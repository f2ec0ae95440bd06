// Script functions on COM ports: open and close, send, and search and cut
// apart the captured replies.
#include "tool/core/functions/serial_functions.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "host/regular_file.h"
#include "tool/core/app/app_globals.h"
#include "tool/core/app/console_print.h"
#include "tool/core/app/debug_trace.h"
#include "tool/core/script/script_engine.h"
#include "tool/core/script/script_functions.h"
#include "tool/core/script/script_polling.h"
#include "tool/core/serial/capture_lines.h"
#include "tool/core/serial/serial_port_table.h"

std::string g_strSerialBuffer;

namespace {

// A port that never drains must not hold a stopped script: writes wait at
// most this long before the stop request is looked at.
constexpr uint32_t kSendSliceMs = 50;

// Sends as the script functions do: the result is not examined (the class
// traces a failure). On a stop the unsent rest is dropped, as a cancelled
// write leaves nothing queued behind it.
void Send(CXSerial* serial, std::string_view bytes) {
  // Continues only after a time-out: any other result, success or failure, ends the send. If 60 of
  // 100 bytes go out before a slice ends, the next Write starts at offset 60 with the 40 left.
  size_t sent = 0;
  while (sent < bytes.size()) {
    uint32_t written = 0;
    const int32_t result =
        serial->Write(bytes.data() + sent, static_cast<uint32_t>(bytes.size() - sent), &written, kSendSliceMs);
    sent += written;
    if (result != kErrorTimeout) return;
    if (g_bStopScript.load() != 0) {
      serial->DiscardUnsentOutput();
      return;
    }
  }
}

const char* LineEnd(int32_t code) {
  switch (code) {
    case 1: return "\n";
    case 2: return "\r";
    case 3: return "\r\n";
    default: return "";
  }
}

std::string RemoveAll(std::string text, std::string_view part) {
  // An empty part would be found at position 0 again and again, so the loop would not end.
  if (part.empty()) return text;
  // Each search starts again from the beginning, so a match formed by an erase goes too: taking
  // "ab" out of "aabb" leaves first "ab", then nothing.
  for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
  return text;
}

// Reads a file of the executable's folder the way a text-mode read does
// (CR LF reads as LF), at most limit characters.
bool ReadTextFile(const char* relative, size_t limit, std::string* text) {
  std::string path;
  if (!JoinExePath(ArgCStr(relative), &path)) return false;
  std::ifstream in;
  if (!open_regular_stream(path, &in, std::ios::binary)) return false;
  text->clear();
  char c;
  bool pending_cr = false;
  while (text->size() < limit && in.get(c)) {
    // A CR is held back until the next character is known: "a\r\nb" becomes "a\nb", while a CR
    // before anything else is written out first. One still held at the end of the file is added
    // after the loop if there is room.
    if (pending_cr && c != '\n') text->push_back('\r');
    pending_cr = c == '\r';
    if (!pending_cr) text->push_back(c);
  }
  if (pending_cr && text->size() < limit) text->push_back('\r');
  return true;
}

}  // namespace

int AF_SerialPortOpen(int32_t port, int32_t baud, int32_t ignored) {
  if (OpenPortSlot(port, baud, ignored, 0) != kPortOpened) return 0;
  // A successful open resets what AF_SerialRxSwitch has set; AF_SerialPortOpen2 leaves it in
  // place.
  SetConsoleTrigger(0, "");
  return 1;
}

int AF_SerialPortOpen2(int32_t port, int32_t baud, int32_t ignored, int32_t handshake) {
  return OpenPortSlot(port, baud, ignored, handshake) == kPortOpened ? 1 : 0;
}

int AF_SerialPortClose(int32_t port) {
  ClosePortSlot(port);
  return 0;
}

int AF_SerialStartMonitor(int32_t port) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  serial->m_bMonitor = 1;
  return 1;
}

int AF_SerialStopMonitor(int32_t port) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  serial->m_bMonitor = 0;
  return 1;
}

int AF_SerialSendString(int32_t port, char* text, int32_t line_end) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  std::string_view message = ArgText(text);
  // The two names are matched exactly, case included, and send one byte without the line end. The
  // 1 returned says that the port was found, not that the bytes went out.
  if (message == "CTRL+G") {
    Send(serial, "\x07");
  } else if (message == "@ESCape") {
    Send(serial, "\x1B");
  } else {
    Send(serial, message);
    Send(serial, LineEnd(line_end));
  }
  return 1;
}

int AF_SerialSendByte(int32_t port, char* hex) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  std::string_view pairs = ArgText(hex);
  // Pairs must follow each other without separators. "1B5" sends 0x1B and ignores the odd digit;
  // in "1B 0D" the second pair is " 0", which sends 0x00. A pair with no hexadecimal digit also
  // sends 0x00, from the value set before sscanf.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    char pair[3] = {pairs[i], pairs[i + 1], '\0'};
    unsigned value = 0;
    std::sscanf(pair, "%x", &value);
    char byte = static_cast<char>(value);
    Send(serial, std::string_view(&byte, 1));
  }
  return 1;
}

int AF_SerialClearBuffer(int32_t port) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  serial->ClearCapture();
  return 1;
}

int AF_SerialSetBuffer(int32_t port, char* file) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  std::string text;
  if (!ReadTextFile(file, kMaxCaptureText, &text)) return 0;
  serial->LoadCapture(text);
  return 1;
}

int AF_SerialZViewBuffer(int32_t port, int32_t framed) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  std::string capture = serial->CaptureText();
  if (framed == 1) {
    DebugTrace("############## COM %d Buffer(LEN : %u) ###########", port, serial->CaptureLength());
    DebugTrace("%s", capture.c_str());
    DebugTrace("#######################################################");
  } else {
    DebugTrace("%s", capture.c_str());
  }
  return 1;
}

int AF_SerialSaveBuffer(int32_t port, char* out) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  WriteScriptText(out, serial->CaptureText());
  return 1;
}

int AF_SerialFindString(int32_t port, char* a, char* b, int32_t period_ms, int32_t count) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  return PollForCondition(period_ms, count, [&] { return LineHolds(serial->CaptureText(), a, b); });
}

int AF_SerialExFindString(int32_t port, char* text, int32_t period_ms, int32_t count) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  return PollForCondition(period_ms, count, [&] {
    // True once the capture holds something other than text and line ends: for "OK", a capture of
    // "OK\r\nERROR\r\n" leaves "ERROR", while "OK\r\n" leaves nothing. The text is removed before
    // the line ends, so that a text containing them still matches.
    std::string rest = RemoveAll(serial->CaptureText(), ArgText(text));
    rest = RemoveAll(RemoveAll(rest, "\r"), "\n");
    return !rest.empty();
  });
}

int AF_SerialFindLineAndCopy(int32_t port, char* out, char* a, char* b) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  std::string line;
  size_t after = 0;
  if (!FindCaptureLine(serial->CaptureText(), a, b, true, &line, &after)) return 0;
  WriteScriptText(out, line);
  return 1;
}

int AF_SerialGetField(int32_t port, char* a, char* b, char* start, char* end, char* out) {
  char line[kScriptTextSize];
  char value[kScriptTextSize];
  // Find the line, cut out the part, trim it: out is passed only to the last step, so a failure in
  // the first two leaves it as it was.
  if (AF_SerialFindLineAndCopy(port, line, a, b) == 0) return 0;
  if (AF_GetMidString(line, start, end, value) == 0) return 0;
  return AF_TrimString(out, value);
}

int AF_SerialGetDownField(int32_t port, char* a, char* b, char* key, char* out) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  std::string header;
  std::string value;
  if (!FindLineBelow(serial->CaptureText(), a, b, &header, &value)) return 0;
  // A key that the header line lacks has no column: the field is empty.
  size_t column = header.find(ArgText(key));
  WriteScriptText(out, column == std::string::npos ? std::string() : FieldAtColumn(value, column));
  return 1;
}

int AF_SerialGetDownCountField(int32_t port, char* a, char* b, int32_t n, char* out) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  std::string header;
  std::string value;
  if (!FindLineBelow(serial->CaptureText(), a, b, &header, &value)) return 0;
  WriteScriptText(out, NthField(value, n));
  return 1;
}

int AF_SerialSendFile(int32_t port, int32_t, char* file) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  std::string path;
  std::ifstream in;
  if (!JoinExePath(ArgCStr(file), &path) || !open_regular_stream(path, &in, std::ios::binary | std::ios::ate)) {
    DebugTrace("SerialSendFileThread File Open Error : %s", path.empty() ? ArgCStr(file) : path.c_str());
    return 0;
  }
  // The file was opened at its end, so the position is its size; reading then has to start from 0.
  const long long length = static_cast<long long>(in.tellg());
  in.seekg(0);
  long long sent = 0;
  char piece[255];
  for (;;) {
    // A file of 600 bytes goes out as 255, 255 and 90; the short read fails the stream but gcount
    // still gives its 90 bytes, and the next read yields 0 and ends the loop.
    in.read(piece, sizeof piece);
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    Send(serial, std::string_view(piece, static_cast<size_t>(n)));
    sent += n;
    char progress[64];
    std::snprintf(progress, sizeof progress, "Send OK %3d     (%8lld/%8lld)", static_cast<int>(n), sent, length);
    ConsolePrint(3, progress, 0, 0, 1);
    if (g_bStopScript.load() != 0) break;
    ScriptSleep(10);
  }
  DebugTrace("ThroughputSendThread : %lld", sent);
  return 1;
}

int AF_SerialRxSwitch(char* trigger, char* before, int32_t line_end, char* after) {
  std::string replacement(ArgText(before));
  replacement += LineEnd(line_end);
  replacement += ArgText(after);
  // Only the first character of trigger is used, and it is read only when the text is not empty;
  // otherwise 0 is passed.
  SetConsoleTrigger(ArgText(trigger).empty() ? 0 : trigger[0], replacement);
  return 1;
}

int AF_SerialGetSerialBuffer(int32_t port) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  g_strSerialBuffer = serial->CaptureText();
  return 1;
}

std::string BuildKersoFrame(const char* address, int32_t portNumber, const std::string& payload) {
  // The length field counts the payload alone, high byte first: 300 bytes give 01 2C. It has 16
  // bits, so a payload must not exceed 65535 bytes.
  const size_t length = payload.size();
  std::string frame;
  frame += '\xFC';
  frame += static_cast<char>((length >> 8) & 0xFF);
  frame += static_cast<char>(length & 0xFF);
  frame += '\x01';
  frame += '\x00';
  in_addr parsed{};
  if (inet_aton(ArgCStr(address), &parsed) != 0) {
    frame.append(reinterpret_cast<const char*>(&parsed.s_addr), 4);  // network order: first octet first
  } else {
    frame.append(4, '\xFF');
  }
  frame += static_cast<char>((portNumber >> 8) & 0xFF);
  frame += static_cast<char>(portNumber & 0xFF);
  frame += payload;
  unsigned sum = 0;
  for (size_t i = 1; i < frame.size(); ++i) sum += static_cast<unsigned char>(frame[i]);
  frame += static_cast<char>(sum & 0xFF);
  frame += '\xFB';
  return frame;
}

int AF_SerialKersoTest1(int32_t port, char* address, int32_t port_number, int32_t length) {
  CXSerial* serial = SerialPortAt(port);
  if (serial == nullptr) return 0;
  static std::minstd_rand random(std::random_device{}());
  // For -1 the length is random from 1 to 99. Other values are cut to 16 bits, which fits the
  // frame's length field: 65537 becomes 1 and -2 becomes 65534.
  size_t payload_length = length == -1 ? random() % 99 + 1 : static_cast<uint16_t>(length);
  std::string payload;
  for (size_t i = 0; i < payload_length; ++i) payload += static_cast<char>(random() % 255);
  std::string frame = BuildKersoFrame(address, port_number, payload);
  std::string hex;
  char pair[3];
  for (unsigned char byte : frame) {
    std::snprintf(pair, sizeof pair, "%02X", byte);
    hex += pair;
  }
  DebugTrace("XXX 600 : %s", hex.c_str());
  Send(serial, frame);
  return 1;
}
