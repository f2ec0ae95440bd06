// Host helpers shared by the tool and the uploader: COM numbers resolve to
// devices through links in the ports folder, and ports open raw.
#pragma once
#include <string>

// The ports folder: $RAVIO_PORTS, else ~/.ravio/ports.
std::string com_ports_folder();

// Resolves COM<number> to the device its link points to. On failure returns
// an empty string and sets win32_error as Windows would report it
// (2: the port does not exist).
std::string resolve_com_port(int number, int* win32_error);

// What open_raw_serial does with the flow control the device had.
enum class serial_flow_control {
  off,      // none
  as_read,  // RTS/CTS and XON/XOFF (both directions) kept as they were
};

// Opens a serial device read/write, no controlling tty, set raw (cfmakeraw)
// at the given baud, 8N1. With flow control off, XON and XOFF bytes are
// data; a port kept with XON/XOFF on output consumes them as flow control.
// Returns the descriptor or -1 with errno set.
int open_raw_serial(const std::string& device, unsigned baud, serial_flow_control flow = serial_flow_control::off);
