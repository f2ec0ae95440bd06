// Brings up the simulated air of one start of the virtual module: the air
// (the --air file or the built-in one), the radio, the port offset of the
// simulated LAN and the control socket. Called by main() before the firmware
// starts, so an unreadable air file ends the process before anything runs.
#pragma once
#include <string>

#include "platform/system/system.h"

// 0, or -1 with one line in error (naming the file, line and field for a bad
// air file). port_offset_in_use receives the offset chosen: the option's
// when given, else 0 where low ports may be bound and 8000 where not.
int radio_platform_start(const platform_options& options, int* port_offset_in_use, std::string* error);
void radio_platform_stop();
