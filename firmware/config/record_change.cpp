#include "firmware/config/record_change.h"

#include "firmware/config/wifi_config_section.h"

int SaveRecordChange(const std::function<void(app_config_record&)>& change, record_sections sections) {
  app_config_record changed;
  {
    record_guard guard;
    changed = g_app_config;
  }
  change(changed);
  // The Wi-Fi section first: every start rebuilds it from the application
  // section, so a refused application write leaves no mix of the two behind.
  if (sections == record_sections::app_and_wifi && SaveWifiRecord(changed) != CONFIG_STORE_OK) {
    return CONFIG_STORE_FAILED;
  }
  if (SaveAppRecord(changed) != CONFIG_STORE_OK) return CONFIG_STORE_FAILED;
  // The change itself, not the copy: fields another thread set meanwhile stay.
  record_guard guard;
  change(g_app_config);
  return CONFIG_STORE_OK;
}
