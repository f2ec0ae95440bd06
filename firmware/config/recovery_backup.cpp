/*
 * Copies a fixed list of network fields between a configuration record and the backup block inside
 * that same record, in the way the direction argument names. It works on the record in memory
 * only: no lock is taken and nothing is saved here.
 */
#include "firmware/config/recovery_backup.h"

#include <cstddef>
#include <cstring>

#include "firmware/base/messages.h"

namespace {

// Copies one field between the live record and the backup, which name
// their fields alike; the backup is packed, so it is reached by offset.
void CopyRecoveryField(void* live, uint8_t* backup, size_t size, int direction) {
  if (direction == RECOVERY_TO_BACKUP) {
    std::memcpy(backup, live, size);
  } else {
    std::memcpy(live, backup, size);
  }
}

}  // namespace

void RecoveryDCT(app_config_record& r, int direction) {
  PrintError("RecoveryDCT Start (%d)", direction);
  uint8_t* const backup = reinterpret_cast<uint8_t*>(&r.recovery_backup);
// One memcpy size serves both sides, so the assertion stops the build when a field's size differs
// between the two structs. A field added to the backup is copied only once it has its own line
// below.
#define RAVIO_RECOVERY_PAIR(field)                                        \
  static_assert(sizeof(r.field) == sizeof(recovery_backup_block::field)); \
  CopyRecoveryField(&r.field, backup + offsetof(recovery_backup_block, field), sizeof(r.field), direction)
  RAVIO_RECOVERY_PAIR(wifi_mode);
  RAVIO_RECOVERY_PAIR(dhcp);
  RAVIO_RECOVERY_PAIR(ap_ssid);
  RAVIO_RECOVERY_PAIR(ap_security);
  RAVIO_RECOVERY_PAIR(ap_key_length);
  RAVIO_RECOVERY_PAIR(ap_key);
  RAVIO_RECOVERY_PAIR(ip_address);
  RAVIO_RECOVERY_PAIR(subnet_mask);
  RAVIO_RECOVERY_PAIR(gateway);
  RAVIO_RECOVERY_PAIR(scon_open_type);
  RAVIO_RECOVERY_PAIR(scon_socket_type);
  RAVIO_RECOVERY_PAIR(scon_remote_ip);
  RAVIO_RECOVERY_PAIR(scon_data_mode);
  RAVIO_RECOVERY_PAIR(scon_local_port);
  RAVIO_RECOVERY_PAIR(scon_remote_port);
#undef RAVIO_RECOVERY_PAIR
}
