// The uploader program: argument checks, version line, port, mode steps.
#pragma once
#include <cstdio>

#include "uploader/ymodem_sender.h"

// Runs the program with its arguments (argv[0] the program name), printing
// on out. Returns the exit status: 0 when every step succeeded, 1 otherwise.
int uploader_main(int argc, char** argv, FILE* out, const ymodem_waits& waits = {});
