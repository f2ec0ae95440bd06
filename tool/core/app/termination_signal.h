// SIGTERM (a desktop logout, kill) turned into a byte on a pipe, so that the
// main loop ends the session as Exit does, saving what it learned, instead of
// the process dying in the middle of it.
#pragma once

// Installs the handler (once) and returns the pipe's read end, which becomes
// readable when the signal arrives; -1 when it cannot be set up.
int WatchTerminationSignal();
// Empties the pipe; true when a signal had arrived since the last call.
bool TakeTerminationRequest(int fd);
