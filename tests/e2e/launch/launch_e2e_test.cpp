// The AP-mode launch end to end: the control socket posts command event
// {105, 1} as one press of the button would; the module announces the
// launch, restarts and comes back as a soft AP, finishing the launch on that
// start. The store is read back by byte offset.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/firmware/config/braxvelin_launch_golden.h"
#include "tests/firmware/wifi/air_test_helpers.h"
#include "tests/harness/module_harness.h"
#include "tests/harness/module_test.h"
#include "tests/harness/store_file.h"

namespace {
using namespace record_test;
using wifi_test::PrivateLoopbackPrefix;

constexpr char kLaunchText[] = "Set AP Mode & Web Server Launch\r\n";
constexpr char kMacDigits[] = "021122AABBCC";
constexpr char kSoftApUp[] =
    "\r\n[Link-Up Event]\r\n"
    "  IP Addr    : 192.168.12.1\r\n"
    "  Gateway    : 192.168.12.1\r\n";

// The radio's MAC is fixed so the soft-AP name is known; the soft-AP network
// lives on a loopback subnet of this test's own, so parallel modules do not
// share its ports.
std::string LaunchAir(const std::string& prefix) {
  return R"(
[radio]
mac = "02:11:22:AA:BB:CC"
join_ms = 5
handshake_ms = 5

[softap]
network = "192.168.12.0/24"
loopback = ")" +
         prefix + R"(.0/24"
pool_start = "192.168.12.100"
)";
}

// A text field of the record: the characters before its NUL.
std::string Text(const bytes& b, size_t offset, size_t field_size) {
  std::string chars = get_chars(b, offset, field_size);
  return chars.substr(0, chars.find('\0'));
}

// The fields an AP-mode launch overwrites and the places of their backup.
struct backup_pair {
  const char* name;
  size_t live;
  size_t backup;
  size_t width;
};
const backup_pair kBackupPairs[] = {
    {"wifi_mode", app::wifi_mode, 0x2b5, 1},
    {"dhcp", app::dhcp, 0x2b6, 1},
    {"ap_ssid", app::ap_ssid, 0x2b7, 33},
    {"ap_security", app::ap_security, 0x2d8, 4},
    {"ap_key_length", app::ap_key_length, 0x2dc, 1},
    {"ap_key", app::ap_key, 0x2dd, 64},
    {"ip_address", app::ip_address, 0x31d, 16},
    {"subnet_mask", app::subnet_mask, 0x32d, 16},
    {"gateway", app::gateway, 0x33d, 16},
    {"scon_open_type", app::scon_open_type, 0x34e, 3},
    {"scon_socket_type", app::scon_socket_type, 0x351, 4},
    {"scon_remote_ip", app::scon_remote_ip, 0x355, 16},
    {"scon_data_mode", app::scon_data_mode, 0x365, 1},
    {"scon_local_port", app::scon_local_port, 0x366, 2},
    {"scon_remote_port", app::scon_remote_port, 0x368, 2},
};

constexpr size_t kBackupSize = 0x36a - app::recovery_backup;

class LaunchEndToEnd : public ModuleTest {
 protected:
  LaunchEndToEnd() : LaunchEndToEnd(PrivateLoopbackPrefix()) {}
  explicit LaunchEndToEnd(std::string prefix)
      : ModuleTest({.air = LaunchAir(prefix), .control = true}), prefix_(std::move(prefix)) {}

  // The command queue exists once the main loop answers; until then the
  // control socket refuses to post.
  void SetUp() override {
    ASSERT_TRUE(module_.start_on_uart());
    ASSERT_TRUE(Command("AT", kOk));
  }

  bytes StoredApp(bytes* wifi = nullptr) {
    bytes app;
    EXPECT_TRUE(mgmt_test::ReadSections(module_.store_path(), &app, wifi));
    return app;
  }

  // Posts the launch as the button would and follows the module through its
  // restart until its soft AP named ssid is up.
  ::testing::AssertionResult Launch(const std::string& ssid, const std::string& announcement = kLaunchText) {
    const uint32_t next_start = module_.starts_seen() + 1;
    auto posted = module_.control_ok("command-event 105 1");
    if (!posted) return posted;
    auto announced = module_.expect(announcement + kOk);
    if (!announced) return announced;
    auto restarted = module_.wait_for_start(next_start);
    if (!restarted) return restarted;
    auto banner = module_.read_until(kBootBanner);
    if (!banner) return banner;
    auto link = module_.expect(kSoftApUp);
    if (!link) return link;
    return module_.wait_control("radio state", "softap=up softap_ssid=" + ssid + " ");
  }

  // After a restart that did not launch: the main loop answers and no soft AP runs.
  ::testing::AssertionResult BackWithoutSoftAp() {
    auto banner = module_.read_until(kBootBanner);
    if (!banner) return banner;
    auto answered = Command("AT", kOk);
    if (!answered) return answered;
    return module_.wait_control("radio state", "softap=down");
  }

  // "+MCUSTOM=" and "+MEXT1=" hold in RAM; the launch's next start reads the store.
  ::testing::AssertionResult SaveCustomer(const std::string& customer, int recovery_seconds = 0) {
    auto set = Command("AT+MCUSTOM=" + customer, kOk);
    if (!set) return set;
    if (recovery_seconds > 0) {
      set = Command("AT+MEXT1=11," + std::to_string(recovery_seconds), kOk);
      if (!set) return set;
    }
    return Command("AT+MPROF=S", kOk);
  }

  // The follow-up clears its mark in the store after the soft AP is up.
  ::testing::AssertionResult WaitForFollowUpDone(bytes* app, bytes* wifi = nullptr) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    do {
      auto read = mgmt_test::ReadSections(module_.store_path(), app, wifi);
      if (!read) return read;
      if (get_u8(*app, app::ap_mode_followup) == 0) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return ::testing::AssertionFailure() << "ap_mode_followup still " << int(get_u8(*app, app::ap_mode_followup));
  }

  // A client on the soft-AP network (192.168.12.50) connected to the module's
  // port; -1 when it could not connect within the deadline.
  int ConnectFromSoftApNetwork(uint16_t port) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    do {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return -1;
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      inet_pton(AF_INET, (prefix_ + ".50").c_str(), &from.sin_addr);
      inet_pton(AF_INET, (prefix_ + ".1").c_str(), &to.sin_addr);
      to.sin_port = htons(port);
      if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
          connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        return fd;
      }
      close(fd);
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return -1;
  }

  // Until the module has asked the simulated LAN for count pings.
  ::testing::AssertionResult WaitForPings(unsigned long count, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string reply;
    do {
      if (module_.control_ok("pings", &reply) && std::stoul(reply) >= count) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return ::testing::AssertionFailure() << "pings: " << reply;
  }

  std::string prefix_;
};

TEST_F(LaunchEndToEnd, ControlSocketPostsOnlyTheQueuesCodes) {
  for (const char* line : {"command-event 100 1", "command-event 108 0", "command-event 105", "command-event 105 1 2",
                           "command-event 105 65536", "command-event one 1", "command-event -105 1", "command-event"}) {
    EXPECT_EQ(module_.control(line).rfind("ERROR", 0), 0u) << line;
  }
  EXPECT_TRUE(module_.expect_nothing_more());
  EXPECT_TRUE(Command("AT", kOk));
  EXPECT_EQ(module_.starts_seen(), 2u);
}

TEST_F(LaunchEndToEnd, UnknownSystemEventPrintsErrorAndChangesNothing) {
  const bytes before = StoredApp();
  ASSERT_TRUE(module_.control_ok("command-event 105 4"));
  ASSERT_TRUE(module_.expect("Error\r\n"));
  EXPECT_TRUE(module_.expect_nothing_more());
  EXPECT_EQ(StoredApp(), before);
  EXPECT_TRUE(Command("AT", kOk));
  EXPECT_TRUE(module_.wait_control("radio state", "softap=down"));
  EXPECT_EQ(module_.starts_seen(), 2u);
}

TEST_F(LaunchEndToEnd, DefaultVariantRestartsAsSoftApAndFinishesTheLaunchOnce) {
  const bytes before = StoredApp();
  ASSERT_TRUE(Launch(std::string("Ravio800_AP_") + kMacDigits));

  bytes app, wifi;
  ASSERT_TRUE(WaitForFollowUpDone(&app, &wifi));
  EXPECT_EQ(get_u8(app, app::wifi_mode), 1);
  EXPECT_EQ(get_u8(app, app::dhcp), 0);
  EXPECT_EQ(Text(app, app::ap_ssid, 33), std::string("Ravio800_AP_") + kMacDigits);
  EXPECT_EQ(get_u32(app, app::ap_security), 0x00400006u);
  EXPECT_EQ(get_u8(app, app::ap_key_length), sizeof(RAVIO_LAUNCH_PASSPHRASE) - 1);
  EXPECT_EQ(Text(app, app::ap_key, 64), RAVIO_LAUNCH_PASSPHRASE);
  EXPECT_EQ(Text(app, app::ip_address, 16), "192.168.12.1");
  EXPECT_EQ(Text(app, app::gateway, 16), "192.168.12.1");
  EXPECT_EQ(Text(app, app::subnet_mask, 16), "255.255.255.0");
  EXPECT_EQ(Text(app, app::scon_open_type, 3), "O");
  EXPECT_EQ(Text(app, app::scon_socket_type, 4), "TSN");
  EXPECT_EQ(Text(app, app::scon_remote_ip, 16), "");
  EXPECT_EQ(get_u8(app, app::scon_data_mode), 1);
  EXPECT_EQ(get_u16(app, app::scon_local_port), 5000);
  EXPECT_EQ(get_u16(app, app::scon_remote_port), 0);
  // Without "+MEXT1=" 11 no backup is made.
  EXPECT_EQ(get_u8(app, app::recovery_flag), get_u8(before, app::recovery_flag));
  EXPECT_EQ(get_chars(app, app::recovery_backup, kBackupSize), get_chars(before, app::recovery_backup, kBackupSize));
  // Only BRAXVELIN changes the host link and the framing.
  EXPECT_EQ(get_u8(app, app::message_level), get_u8(before, app::message_level));
  EXPECT_EQ(get_u32(app, app::uart_baud), get_u32(before, app::uart_baud));
  EXPECT_EQ(get_chars(app, app::sform_flags, 9), get_chars(before, app::sform_flags, 9));
  // The radio's section carries the same soft AP.
  EXPECT_EQ(get_u8(wifi, wifi::ap_ssid_length), 24);
  EXPECT_EQ(get_chars(wifi, wifi::ap_ssid, 24), std::string("Ravio800_AP_") + kMacDigits);
  EXPECT_EQ(get_u32(wifi, wifi::ap_security), 0x00400006u);

  // The follow-up is one start's work: a plain restart does not start the
  // soft AP again, though the launch's settings stay stored.
  ASSERT_TRUE(module_.send("AT+MRESET\r"));
  ASSERT_TRUE(module_.wait_for_start(4));
  EXPECT_TRUE(BackWithoutSoftAp());
  EXPECT_EQ(get_u8(StoredApp(), app::wifi_mode), 1);
}

TEST_F(LaunchEndToEnd, BraxvelinGetsItsOwnNameStoredSocketHostLinkAndFraming) {
  ASSERT_TRUE(SaveCustomer("BRAXVELIN"));
  ASSERT_TRUE(Launch(std::string("KORDA_PRT_") + kMacDigits));

  bytes app;
  ASSERT_TRUE(WaitForFollowUpDone(&app));
  EXPECT_EQ(get_u8(app, app::wifi_mode), 1);
  EXPECT_EQ(Text(app, app::ap_ssid, 33), std::string("KORDA_PRT_") + kMacDigits);
  ExpectBraxvelinLaunchSocketHostLinkAndFraming(app);

  // The stored server socket opened with the soft AP; data from a client on
  // its network arrives framed in command mode with BRAXVELIN's characters.
  ASSERT_TRUE(module_.read_until("\r\n[LISTEN 0]\r\n"));
  const int client = ConnectFromSoftApNetwork(5000);
  ASSERT_GE(client, 0) << "no server at " << prefix_ << ".1:5000";
  EXPECT_TRUE(module_.read_until("\r\n[CONNECT 0]\r\n"));
  ASSERT_EQ(send(client, "hello", 5, MSG_NOSIGNAL), 5);
  EXPECT_TRUE(module_.read_until("{05}hello"));
  close(client);
}

TEST_F(LaunchEndToEnd, VantoRestoresFactoryDefaultsButKeepsTheHostLink) {
  ASSERT_TRUE(Command("AT+WSET=0,BeforeLaunch", kOk));
  ASSERT_TRUE(SaveCustomer("VANTO"));
  const bytes before = StoredApp();
  ASSERT_EQ(Text(before, app::sta_ssid, 33), "BeforeLaunch");
  const uint8_t host_mode = get_u8(before, app::host_interface_mode);
  ASSERT_NE(host_mode, 0) << "the UART was chosen";

  ASSERT_TRUE(Launch(std::string("R_AP_") + kMacDigits, std::string(kLaunchText) + "(with Factory Default)\r\n"));
  // A module back on automatic host-link choice would take this line's first
  // byte as the choice and restart instead of answering.
  ASSERT_TRUE(Command("AT", kOk));

  bytes app;
  ASSERT_TRUE(WaitForFollowUpDone(&app));
  EXPECT_EQ(get_u8(app, app::host_interface_mode), host_mode);
  EXPECT_EQ(Text(app, app::sta_ssid, 33), "RavioAP");
  EXPECT_EQ(Text(app, app::customer, 20), "VANTO");
  EXPECT_EQ(Text(app, app::ap_ssid, 33), std::string("R_AP_") + kMacDigits);
  EXPECT_EQ(get_u8(app, app::wifi_mode), 1);
  EXPECT_EQ(Text(app, app::scon_open_type, 3), "O");
  EXPECT_EQ(module_.starts_seen(), 3u);
}

TEST_F(LaunchEndToEnd, RecoveryTimerPutsTheEarlierSettingsBackAndRestarts) {
  constexpr int kRecoverySeconds = 3;
  ASSERT_TRUE(SaveCustomer("OSTREL", kRecoverySeconds));
  const bytes before = StoredApp();
  ASSERT_EQ(get_u8(before, app::wifi_mode), 0);

  ASSERT_TRUE(Launch(std::string("Ravio800_AP_") + kMacDigits));
  const auto soft_ap_seen = std::chrono::steady_clock::now();
  ASSERT_TRUE(module_.wait_for_start(4, std::chrono::seconds(kRecoverySeconds) + 15s));
  // The timer runs from the launch's second start; half its period is slack
  // for a slow observer, not a speed target.
  EXPECT_GE(std::chrono::steady_clock::now() - soft_ap_seen, std::chrono::milliseconds(kRecoverySeconds * 500));
  EXPECT_EQ(module_.start_cause(4), "software reset");

  const bytes app = StoredApp();
  for (const backup_pair& pair : kBackupPairs) {
    EXPECT_EQ(get_chars(app, pair.live, pair.width), get_chars(before, pair.live, pair.width)) << pair.name;
    EXPECT_EQ(get_chars(app, pair.backup, pair.width), get_chars(before, pair.live, pair.width))
        << pair.name << " backup";
  }
  EXPECT_EQ(get_u8(app, app::recovery_flag), 0);
  EXPECT_EQ(get_u8(app, app::ap_mode_followup), 0);

  EXPECT_TRUE(BackWithoutSoftAp());
}

// VANTO's launch replaces the stored record with the factory defaults, so the
// settings it had are gone; the recovery must bring back those defaults'
// network settings, never backup bytes that were not written.
TEST_F(LaunchEndToEnd, VantoRecoveryPutsTheFactoryNetworkSettingsBack) {
  constexpr int kRecoverySeconds = 2;
  ASSERT_TRUE(Command("AT+WNET=0,10.1.2.3,255.0.0.0,10.1.2.254", kOk));
  ASSERT_TRUE(SaveCustomer("VANTO", kRecoverySeconds));

  ASSERT_TRUE(Launch(std::string("R_AP_") + kMacDigits, std::string(kLaunchText) + "(with Factory Default)\r\n"));
  ASSERT_TRUE(module_.wait_for_start(4, std::chrono::seconds(kRecoverySeconds) + 15s));

  const bytes app = StoredApp();
  EXPECT_EQ(get_u8(app, app::wifi_mode), 0);
  EXPECT_EQ(get_u8(app, app::dhcp), 1);
  EXPECT_EQ(Text(app, app::ap_ssid, 33), "RavioSoftAP");
  EXPECT_EQ(get_u32(app, app::ap_security), 0x00400006u);
  EXPECT_EQ(Text(app, app::ip_address, 16), "192.168.12.101");
  EXPECT_EQ(Text(app, app::gateway, 16), "192.168.12.1");
  EXPECT_EQ(Text(app, app::scon_open_type, 3), "O");
  EXPECT_EQ(Text(app, app::scon_socket_type, 4), "TSN");
  EXPECT_EQ(get_u16(app, app::scon_local_port), 5000);
  EXPECT_EQ(get_u8(app, app::recovery_flag), 0);
  EXPECT_EQ(get_u8(app, app::host_interface_mode), 1);

  EXPECT_TRUE(BackWithoutSoftAp());
}

// A soft AP has no station link; the check must look at the soft AP's, or a
// module with a stored socket would restart every check interval.
TEST_F(LaunchEndToEnd, LinkCheckLeavesASoftApWithAStoredSocketRunning) {
  ASSERT_TRUE(SaveCustomer("BRAXVELIN"));
  ASSERT_TRUE(Launch(std::string("KORDA_PRT_") + kMacDigits));
  ASSERT_TRUE(module_.read_until("\r\n[LISTEN 0]\r\n"));
  std::string pings_before;
  ASSERT_TRUE(module_.control_ok("pings", &pings_before));
  ASSERT_TRUE(Command("AT+WCHECK=10,5,5,0", kOk));
  // The first check comes 10 s after the command and pings five times; a
  // restart it asked for (before its pings, or after them) would follow
  // within the 500 ms of the orderly restart.
  ASSERT_TRUE(WaitForPings(std::stoul(pings_before) + 5, 20s)) << "the check never pinged";
  EXPECT_FALSE(module_.wait_for_start(4, 3s));
  EXPECT_TRUE(module_.wait_control("radio state", "softap=up"));
  EXPECT_TRUE(Command("AT+WCHECK=?", "10,5,5,0\r\n[OK]\r\n"));
}

}  // namespace
