// The endpoint that stands in for the SPI1 slave port: a local stream socket
// at a path the user names. A master connects; each byte it writes is one
// transfer, answered by exactly one byte, the slave's transmit half. The
// attention line's level goes to every client of a second socket,
// "<path>.attention", as one byte per change ('1' high, '0' low).
// The wire is described for users in docs/spi-link.md.
#pragma once
#include <cstddef>
#include <cstdint>

// The slave's side of count transfers in order: answers[i] is the byte
// shifted out in the transfer that shifted received[i] in.
using spi_transfer_handler = void (*)(const uint8_t* received, uint8_t* answers, size_t count);
// Told once a block's answers are on their way to the master, or the master
// is gone: work the master need not wait for is done here.
using spi_answered_handler = void (*)();
// Told when the master has sent nothing for a while, before the endpoint
// waits for it without looking: nothing may be left waiting for more.
using spi_quiet_handler = void (*)();
// Told when a master connects, before its first transfer: nothing the one
// before it left half-done is its business.
using spi_master_handler = void (*)();

struct spi_slave_handlers {
  spi_transfer_handler transfer;  // required
  spi_answered_handler answered;  // may be null
  spi_quiet_handler quiet;        // may be null
  spi_master_handler new_master;  // may be null
};

constexpr const char* SPI_ATTENTION_SUFFIX = ".attention";

// Binds both sockets (owner-only; an existing path is replaced only when it
// is a socket nobody listens on) or takes them over after a reset.
// 0, or -1 with a message in error_text.
int spi_endpoint_open(const char* path, char* error_text, size_t error_size);
// Starts answering transfers with the handlers. Until then a master's bytes
// wait in the socket. Does nothing when no endpoint was opened.
void spi_endpoint_start(const spi_slave_handlers& handlers);
// The attention line as the firmware drives it; clients hear of changes only.
void spi_endpoint_set_attention(bool high);
