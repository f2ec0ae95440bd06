// Handlers of commands whose work is not in this firmware yet. Each keeps its
// row in the command table and answers "[ERROR]"; a handler moves out of this
// file into its family's file when its work is built.
#include "firmware/commands/at_commands.h"
#include "firmware/serial/result_codes.h"

#define RAVIO_NOT_BUILT_YET(handler) \
  int handler(char*) { return RESULT_ERROR; }


