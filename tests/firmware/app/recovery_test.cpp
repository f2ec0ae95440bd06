// The recovery backup: each live network field and its copy at the backup's
// stored offset, both ways, checked by byte offset.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/config/recovery_backup.h"
#include "tests/firmware/config/record_bytes.h"

namespace {
using namespace record_test;

struct pair_offsets {
  size_t live, backup, size;
};

// Live offsets from the record's layout, backup offsets from the backup's.
constexpr pair_offsets kPairs[] = {
    {app::wifi_mode, 0x2b5, 1},        {app::dhcp, 0x2b6, 1},
    {app::ap_ssid, 0x2b7, 33},         {app::ap_security, 0x2d8, 4},
    {app::ap_key_length, 0x2dc, 1},    {app::ap_key, 0x2dd, 64},
    {app::ip_address, 0x31d, 16},      {app::subnet_mask, 0x32d, 16},
    {app::gateway, 0x33d, 16},         {app::scon_open_type, 0x34e, 3},
    {app::scon_socket_type, 0x351, 4}, {app::scon_remote_ip, 0x355, 16},
    {app::scon_data_mode, 0x365, 1},   {app::scon_local_port, 0x366, 2},
    {app::scon_remote_port, 0x368, 2},
};

bytes Recover(const bytes& before, int direction) {
  app_config_record record;
  std::memcpy(&record, before.data(), sizeof record);
  RecoveryDCT(record, direction);
  bytes after(app::size);
  std::memcpy(after.data(), &record, sizeof record);
  return after;
}

// Every byte a distinct pattern, so a copy from or to the wrong place shows.
bytes Patterned() {
  bytes b(app::size);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

TEST(RecoveryDCT, EachDirectionCopiesExactlyTheTabledPairs) {
  const bytes before = Patterned();
  for (int direction : {RECOVERY_TO_BACKUP, RECOVERY_FROM_BACKUP}) {
    SCOPED_TRACE(direction);
    bytes expected = before;
    for (const pair_offsets& p : kPairs) {
      const size_t from = direction == RECOVERY_TO_BACKUP ? p.live : p.backup;
      const size_t to = direction == RECOVERY_TO_BACKUP ? p.backup : p.live;
      std::copy_n(before.begin() + static_cast<long>(from), p.size, expected.begin() + static_cast<long>(to));
    }
    EXPECT_EQ(Recover(before, direction), expected);
  }
}

TEST(RecoveryDCT, BackupAndRestoreGiveTheOriginalSettingsBack) {
  const bytes original = Patterned();
  bytes backed_up = Recover(original, RECOVERY_TO_BACKUP);
  // The launch changes the live settings...
  for (const pair_offsets& p : kPairs) put_fill(backed_up, p.live, p.size, 0xEE);
  // ...and the restore brings them all back.
  EXPECT_EQ(Recover(backed_up, RECOVERY_FROM_BACKUP), Recover(original, RECOVERY_TO_BACKUP));
}

}  // namespace
