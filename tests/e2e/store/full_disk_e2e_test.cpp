// The module's store on a disk that runs full and gets room again. As root
// the disk is a small tmpfs in a mount namespace of this test's own (the
// module, its child, shares it); elsewhere a store folder without write
// permission stands in for the full disk.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/harness/module_test.h"
#include "tests/harness/store_file.h"

namespace {

// A folder for the store on a disk that the test fills and frees.
class small_disk {
 public:
  small_disk() : folder_(make_temp_dir("ravio-disk")) {
    // Only this process and its children see the mount, and it goes with them.
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0) {
      tmpfs_ = true;
    } else {
      why_not_tmpfs_ = std::strerror(errno);
    }
  }
  ~small_disk() {
    if (tmpfs_) umount2(folder_.c_str(), MNT_DETACH);
    chmod(folder_.c_str(), 0700);
    remove_tree(folder_);
  }
  small_disk(const small_disk&) = delete;
  small_disk& operator=(const small_disk&) = delete;

  std::string store_path() const { return folder_ + "/ravio800.dct"; }
  std::string how() const { return tmpfs_ ? "a full tmpfs" : "a folder without write permission"; }
  std::string why_not_tmpfs() const { return why_not_tmpfs_; }

  // True once no further byte can be written beside the store.
  bool fill() {
    if (!tmpfs_) {
      if (chmod(folder_.c_str(), 0500) != 0) return false;
      // Root writes whatever the mode says: then there is no stand-in.
      return access(folder_.c_str(), W_OK) != 0;
    }
    std::ofstream filler(filler_path(), std::ios::binary);
    const std::string block(1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
    return !filler;
  }
  bool free_again() {
    if (!tmpfs_) return chmod(folder_.c_str(), 0700) == 0;
    return unlink(filler_path().c_str()) == 0;
  }

 private:
  std::string filler_path() const { return folder_ + "/filler"; }

  std::string folder_;
  bool tmpfs_ = false;
  std::string why_not_tmpfs_;
};

// The disk comes first, as a base: the module keeps its store there.
struct with_small_disk {
  small_disk disk_;
};

class FullDisk : protected with_small_disk, public ModuleTest {
 protected:
  FullDisk() : ModuleTest({.extra_args = {"--store", disk_.store_path()}}) {}

  std::string StoredDomainName() {
    record_test::bytes app;
    if (!mgmt_test::ReadSections(disk_.store_path(), &app)) return "(unreadable)";
    return record_test::get_chars(app, record_test::app::domain_name, 50).c_str();
  }
};

TEST_F(FullDisk, RefusedResetKeepsTheRunningSettingsAndTheSaveAfterwardsStoresThem) {
  ASSERT_TRUE(Command("AT+SDNAME=kept.example", kOk));
  ASSERT_TRUE(Command("AT+SFORM=111111111,41", kOk));
  if (!disk_.fill()) GTEST_SKIP() << "no full disk to be had here (tmpfs: " << disk_.why_not_tmpfs() << ")";
  SCOPED_TRACE(disk_.how());

  // Nothing reaches the store, and both say so.
  EXPECT_TRUE(Command("AT+MPROF=S", kError));
  EXPECT_TRUE(Command("AT+MFDEF=FR", kError));
  // The refused reset has left the running settings alone.
  EXPECT_TRUE(Command("AT+SDNAME=?", std::string("kept.example\r\n") + kOk));
  EXPECT_TRUE(Command("AT+SFORM=?", std::string("111111111,41,2c,7d,0d,0a") + kOk));
  EXPECT_EQ(StoredDomainName(), "");

  // With room again, a save that says "[OK]" is in the file, and a restart
  // brings it back.
  ASSERT_TRUE(disk_.free_again());
  ASSERT_TRUE(Command("AT+MPROF=S", kOk));
  EXPECT_EQ(StoredDomainName(), "kept.example");
  module_.stop();
  ASSERT_TRUE(module_.start());
  ASSERT_TRUE(module_.read_until(kBootBanner));
  EXPECT_TRUE(Command("AT+SDNAME=?", std::string("kept.example\r\n") + kOk));
  EXPECT_TRUE(Command("AT+SFORM=?", std::string("111111111,41,2c,7d,0d,0a") + kOk));
}

// Commands that save before they restart answer "[ERROR]" when the store
// refuses, and then leave the running settings as they were: a later save
// stores nothing of them, and the restart after it brings the old ones back.
TEST_F(FullDisk, RefusedSettingsCommandsLeaveTheRunningSettingsAlone) {
  struct refused_case {
    const char* command;
    const char* query;
  };
  const refused_case cases[] = {
      {"AT+USET=38400,O,8,2,HW,W", "AT+USET=?"},
      {"AT+WREG=US", "AT+WREG=?"},
      {"AT+MSPI=2,1", "AT+MSPI=?"},
      {"AT+MMAC=02:11:22:33:44:55", "AT+MMAC=?"},
  };
  std::vector<std::string> before;
  for (const refused_case& c : cases) {
    std::string answer;
    ASSERT_TRUE(module_.send(std::string(c.query) + "\r"));
    ASSERT_TRUE(module_.read_until(kOk, 5s, &answer));
    before.push_back(answer);
  }
  if (!disk_.fill()) GTEST_SKIP() << "no full disk to be had here (tmpfs: " << disk_.why_not_tmpfs() << ")";
  SCOPED_TRACE(disk_.how());

  const auto expect_as_before = [&] {
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].query);
      std::string answer;
      ASSERT_TRUE(module_.send(std::string(cases[i].query) + "\r"));
      ASSERT_TRUE(module_.read_until(kOk, 5s, &answer));
      EXPECT_EQ(answer, before[i]);
    }
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(Command(c.command, kError));
  }
  ASSERT_NO_FATAL_FAILURE(expect_as_before());

  ASSERT_TRUE(disk_.free_again());
  ASSERT_TRUE(Command("AT+MPROF=S", kOk));
  module_.stop();
  ASSERT_TRUE(module_.start());
  ASSERT_TRUE(module_.read_until(kBootBanner));
  ASSERT_NO_FATAL_FAILURE(expect_as_before());
}

}  // namespace
