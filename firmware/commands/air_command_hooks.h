// What the air command's handlers ask of the daemon that the application
// runs: whether it is alive, its start, and whether the line being run came
// over the network. The application registers them at start; until then no
// daemon is alive, none starts and no line came over the network.
#pragma once

struct air_command_hooks {
  bool (*daemon_alive)();
  void (*start_daemon)();
  bool (*line_running)();
};

// The hooks must outlive every handler call (a static record).
void SetAirCommandHooks(const air_command_hooks* hooks);
const air_command_hooks& AirCommandHooks();
