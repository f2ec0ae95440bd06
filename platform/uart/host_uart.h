// The host-link endpoint that stands in for USART1: the terminal, a
// pseudo-terminal published at a path, a real serial device, or plain
// stdin/stdout. The firmware's host link (ring, RTS, routing) sits on top.
#pragma once
#include <cstddef>
#include <cstdint>

struct host_uart_settings {
  uint32_t baud = 115200;
  uint8_t data_width = 3;    // 3 eight bits, 4 nine bits
  uint8_t parity = 0;        // 0 none, 1 odd, 2 even
  uint8_t stop_bits = 0;     // 0 one, other two
  uint8_t flow_control = 0;  // 0 none, 1 CTS, 2 RTS, 3 both
};

// Where received bytes go, as the receive DMA would put them: room is asked
// first and never more than that is delivered, so nothing is overwritten;
// nothing is delivered while RTS is raised. The reader reads ahead of the
// sink into a stage of its own (64 KiB, a UART's FIFO writ large) and holds
// the host off once that is full.
struct host_uart_rx_sink {
  size_t (*room)();
  void (*deliver)(const uint8_t* data, size_t length);
};

// Opens the endpoint named by spec: "terminal", "stdio", "pty:PATH" or
// "tty:DEVICE". An endpoint inherited across a reset is reused. 0 or -1 with
// a message in error_text.
int host_uart_open(const char* spec, char* error_text, size_t error_size);
void host_uart_start_receiving(const host_uart_rx_sink& sink);
// Blocks until every byte was handed to the endpoint. 0 or -1.
int host_uart_write(const uint8_t* data, size_t length);
// Told on the writer's thread once a second while a write waits
// for the host to take the module's output.
void host_uart_set_write_wait_hook(void (*waiting)());
// RTS raised: the host must hold off; the sink gets no bytes. A fall
// refills the sink from the stage before it returns, on the caller's thread
// (the sink's deliver may raise RTS again meanwhile).
void host_uart_set_rts(bool raised);
bool host_uart_rts_raised();
// Programs the line (termios on a serial device; recorded elsewhere).
int host_uart_configure(const host_uart_settings& settings);
host_uart_settings host_uart_current_settings();
// Restores the terminal and stops the reader; called on every exit path.
void host_uart_close();
