// Changes to the running settings that must reach the store to count: the
// change is made on a copy, the copy is saved, and only once the store holds
// it does the change reach the running record. A refused save so leaves the
// running settings as they were, and a later save cannot store a change that
// was answered with an error.
#pragma once
#include <functional>

#include "firmware/config/config_record.h"

enum class record_sections { app, app_and_wifi };

// CONFIG_STORE_OK once the sections hold the changed record and the running
// record has the change; CONFIG_STORE_FAILED with the running record as it was.
int SaveRecordChange(const std::function<void(app_config_record&)>& change, record_sections sections);
