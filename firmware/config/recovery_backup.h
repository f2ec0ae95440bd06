// The record's recovery backup: the network settings an AP-mode launch may
// have to put back.
#pragma once
#include "firmware/config/config_record.h"

// Direction RECOVERY_TO_BACKUP copies the live network settings into the
// record's recovery backup; any other direction copies the backup back.
constexpr int RECOVERY_TO_BACKUP = 1;
constexpr int RECOVERY_FROM_BACKUP = 0;
void RecoveryDCT(app_config_record& record, int direction);
