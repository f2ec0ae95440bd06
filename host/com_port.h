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

// Opens a serial device read/write, no controlling tty, set raw (cfmakeraw)
// at the given baud, 8N1, no flow control. Returns the descriptor or -1 with
// errno set.
int open_raw_serial(const std::string& device, unsigned baud);
