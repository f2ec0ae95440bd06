// The TCP throughput test server of the debug options: one client on port
// 2000 of the station interface, which either sends until more than 1000000
// bytes arrived (receive kind) or takes 715 blocks of 1400 bytes (send kind).
#pragma once
#include <cstdint>

constexpr uint16_t THROUGHPUT_TEST_PORT = 2000;
constexpr int THROUGHPUT_KIND_RECEIVE = 3;
constexpr int THROUGHPUT_KIND_SEND = 4;
constexpr uint32_t THROUGHPUT_RECEIVE_ENOUGH = 1000000;  // bytes; the test ends above it
constexpr uint32_t THROUGHPUT_SEND_BLOCK = 1400;
constexpr uint32_t THROUGHPUT_SEND_COUNT = 715;

// The 100-byte test line: digits 1-9, 0 over and over (98 of them, ending
// with 8), then CR LF.
constexpr uint32_t TEST_LINE_LENGTH = 100;
void FillTestLine(uint8_t (&line)[TEST_LINE_LENGTH]);

// Blocks the calling (application) thread until the transfer is over. While
// it waits for a client, a host line (CR) gives the wait up.
void TcpThroughputTestServer(int kind);
