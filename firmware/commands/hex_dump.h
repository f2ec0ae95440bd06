// Hexadecimal dumps of the module's RAM for the debug options: a line dump
// and a compact dump that leaves out runs of alike lines. Addresses are
// module addresses; a range outside the module's RAM prints nothing.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t HEX_DUMP_LINE_BYTES = 16;
// Address, 16 byte columns, the text column and CR LF, with its NUL.
constexpr size_t HEX_DUMP_LINE_SIZE = 96;

// One line of 1-16 bytes: the address with address_digits hexadecimal
// digits (8 or 9), the byte columns (padded for a short line so the text
// column lines up) and the bytes as text. Returns the length.
size_t HexDumpFormatLine(char (&out)[HEX_DUMP_LINE_SIZE], int address_digits, uint32_t address, const uint8_t* bytes,
                         uint32_t count);
// Prints one line of the line dump.
void HexDumpLine(uint32_t address, const uint8_t* bytes, uint32_t count);

// Lines of 16 bytes and a last line with the rest.
void HexDump(uint32_t address, int32_t length);
// The same with nine address digits, suppressing lines that repeat the line
// before or the class (all bytes alike or not) of the last line shown; two
// lines of dots mark where lines were left out.
void HexDumpCompact(uint32_t address, uint32_t length);
