// The main loop of the application thread: host bytes by the serial mode,
// the command-line collector and the dispatch of a line to its handler.
#pragma once
#include <cstdint>

constexpr uint32_t AT_LINE_SIZE = 256;  // at most 255 characters and the NUL
constexpr uint32_t MAIN_LOOP_READ_TIMEOUT_MS = 100;

// Never returns.
[[noreturn]] void S2wMainLoop();
// One host byte as the main loop handles it: by the serial mode, echoed and
// collected in command mode, held back or handed on in data mode.
void S2wHandleHostByte(uint8_t byte);
// Feeds one character of a command line; a CR runs the line and prints its
// result. Used by the main loop and for air command lines.
void AtLineInput(uint8_t ch);
// Forgets the line collected so far (nothing runs).
void AtLineDiscard();
