// The profile listing: a record written as the command lines that set it.
#pragma once
#include "firmware/config/config_record.h"

// Prints through the level-1 print; never a passphrase or key. The MAC is the
// radio's and the GPIO slots the live record's, whichever record is listed.
void PrintProfile(const app_config_record& record);
