// System events posted into the module's command queue through the control
// socket, as the button thread posts them: factory defaults, and the upload
// mode that hands the host link to the boot loader, which takes a
// configuration image from the uploader and restarts the module with it.
#include <fstream>
#include <string>

#include "tests/harness/e2e_support.h"
#include "tests/harness/store_file.h"
#include "tests/uploader/program_run.h"

namespace {
using namespace record_test;

class SystemEvents : public SocketModule {
 protected:
  SystemEvents() : SocketModule({.control = true}) {}

  // A main loop that answers has its command queue, so posts are taken.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SocketModule::SetUp());
    ASSERT_TRUE(Command("AT", kOk));
  }

  // The line's answer up to and including "[OK]\r\n", echo included.
  std::string Answer(const std::string& line) {
    EXPECT_TRUE(module_.send(line + "\r"));
    std::string received;
    EXPECT_TRUE(module_.read_until(kOk, 5s, &received)) << escape_bytes(received);
    return received;
  }

  bytes StoredApp() {
    bytes app;
    EXPECT_TRUE(mgmt_test::ReadSections(module_.store_path(), &app));
    return app;
  }
};

TEST_F(SystemEvents, FactoryDefaultEventSavesTheDefaultsAndRestarts) {
  ASSERT_TRUE(Command("AT+MMSG=3", kOk));
  ASSERT_TRUE(Command("AT+MEVTDELAY=200", kOk));
  ASSERT_TRUE(Command("AT+MPROF=S", kOk));
  ASSERT_EQ(get_u8(StoredApp(), app::message_level), 3);
  ASSERT_EQ(get_u8(StoredApp(), app::event_delay), 200);

  const uint32_t next_start = module_.starts_seen() + 1;
  ASSERT_TRUE(module_.control_ok("command-event 105 3"));
  EXPECT_TRUE(module_.expect(std::string("Set Factory Default\r\n") + kOk));
  ASSERT_TRUE(module_.wait_for_start(next_start));
  ASSERT_TRUE(module_.read_until(kBootBanner));
  EXPECT_EQ(module_.start_cause(next_start), "software reset");

  const bytes stored = StoredApp();
  EXPECT_EQ(get_u8(stored, app::message_level), 2);
  EXPECT_EQ(get_u8(stored, app::event_delay), 0);
  // The defaults leave the host link to be chosen again by the first byte.
  ASSERT_TRUE(module_.select_uart());
  EXPECT_TRUE(Command("AT+MMSG=?", std::string("2\r\n") + kOk));
  EXPECT_TRUE(Command("AT+MEVTDELAY=?", std::string("0\r\n") + kOk));
}

TEST_F(SystemEvents, UnknownSystemEventIsReportedAndChangesNothing) {
  ASSERT_TRUE(module_.control_ok("command-event 105 0"));
  EXPECT_TRUE(module_.expect("Error\r\n"));
  EXPECT_TRUE(module_.expect_nothing_more());
  EXPECT_TRUE(Command("AT", kOk));
  EXPECT_EQ(module_.starts_seen(), 2u);  // the launch and the restart of the UART choice only
}

// Another module's store file, with a network name and an event delay of
// its own saved into it.
std::string AnotherModulesStore() {
  ModuleHarness other;
  EXPECT_TRUE(other.start_on_uart());
  EXPECT_TRUE(other.command("AT+WSET=0,ModuleB", kOk));
  EXPECT_TRUE(other.command("AT+MEVTDELAY=77", kOk));
  EXPECT_TRUE(other.command("AT+MPROF=S", kOk));
  other.stop();
  return ReadFile(other.store_path());
}

TEST_F(SystemEvents, UploadModeEventHandsTheLinkToTheBootLoader) {
  const std::string image = AnotherModulesStore();
  ASSERT_FALSE(image.empty());
  ASSERT_NE(ReadFile(module_.store_path()), image);
  const std::string image_path = module_.path_in_dir("module-b.dct");
  std::ofstream(image_path, std::ios::binary) << image;

  const uint32_t next_start = module_.starts_seen() + 1;
  ASSERT_TRUE(module_.control_ok("command-event 105 2"));
  ASSERT_TRUE(module_.expect("Set OTA Mode\r\n"));
  // The boot loader prompts on the same link.
  ASSERT_TRUE(module_.read_until("CCCCCCCCCC"));

  program_run uploader;
  ASSERT_TRUE(uploader.start({UPLOADER, "COM3", "2", image_path}, {"RAVIO_PORTS=" + module_.ports_dir()}));
  const int status = uploader.finish(std::chrono::seconds(90));
  EXPECT_EQ(status, 0) << uploader.text();
  EXPECT_NE(uploader.text().find("File uploaded successfully \r\n"), std::string::npos) << uploader.text();

  ASSERT_TRUE(module_.wait_for_start(next_start, 20s)) << module_.stderr_text();
  EXPECT_TRUE(ReadFile(module_.store_path()) == image);
  ASSERT_TRUE(module_.read_until(kBootBanner));
  // The restarted module runs on the uploaded settings.
  const std::string profile = Answer("AT+MPROF=VG");
  EXPECT_NE(profile.find("+WSET=0,ModuleB,"), std::string::npos) << escape_bytes(profile);
  EXPECT_TRUE(Command("AT+MEVTDELAY=?", std::string("77\r\n") + kOk));
}

}  // namespace
