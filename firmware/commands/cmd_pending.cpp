// Handlers of commands whose work is not in this firmware yet. Each keeps its
// row in the command table and answers "[ERROR]"; a handler moves out of this
// file into its family's file when its work is built.
#include "firmware/commands/at_commands.h"
#include "firmware/serial/result_codes.h"

#define RAVIO_NOT_BUILT_YET(handler) \
  int handler(char*) { return RESULT_ERROR; }


RAVIO_NOT_BUILT_YET(KVCmd_FPING)
RAVIO_NOT_BUILT_YET(KVCmd_FDNS)
RAVIO_NOT_BUILT_YET(KVCmd_FGPIO)
RAVIO_NOT_BUILT_YET(KVCmd_FGETADC)
RAVIO_NOT_BUILT_YET(KVCmd_FSOCK)
RAVIO_NOT_BUILT_YET(KVCmd_SMODE)
RAVIO_NOT_BUILT_YET(KVCmd_DRENOA)
