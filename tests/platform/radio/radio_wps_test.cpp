// The WPS enrollee: push-button windows (opened at run time, overlapping,
// closed after use), PINs, the walk time, and credentials that declare more
// than their fields hold.
#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/radio/radio_wps.h"
#include "tests/platform/radio/radio_test_support.h"

namespace {

const wps_device_info kDevice = {0x00070001, "test-device", "maker", "model", "1.0", "42", 0x228c};

// Only WindowClosesAfterItsTime gives a window time of its own; the other tests leave it at 0.
air_event wps_open(const std::string& target, uint32_t window_ms = 0) {
  air_event event;
  event.action = "wps-open";
  event.target = target;
  event.window_ms = window_ms;
  return event;
}

// The target may be an SSID or a BSSID; the tests use both. The reply text is printed if the event
// is refused.
void open_window(const std::string& target, uint32_t window_ms = 0) {
  std::string reply;
  ASSERT_EQ(radio_apply_event(wps_open(target, window_ms), &reply), 0) << reply;
}

// Reads by length rather than up to a terminator, and caps it at 32 because the declared length
// may exceed what the field holds.
std::string ssid_of(const wps_credential& credential) {
  return std::string(reinterpret_cast<const char*>(credential.ssid.value),
                     std::min<size_t>(credential.ssid.length, 32));
}

// Capped like ssid_of, here at 64: a credential that declares 70 bytes yields the first 64.
std::string key_of(const wps_credential& credential) {
  return std::string(reinterpret_cast<const char*>(credential.passphrase),
                     std::min<size_t>(credential.passphrase_length, 64));
}

// Office offers push button and a PIN and hands out its own settings. Lab offers push button only
// and names other credentials in its wps table. NoWps has no such table. The walk of 150 ms keeps
// the runs that must time out short.
const char* const kWpsAir = R"(
[radio]
join_ms = 1
wps_walk_ms = 150
[[ap]]
ssid = "Office"
bssid = "02:00:00:00:00:01"
security = "WPA2AES"
passphrase = "office-passphrase"
wps = { push_button = true, pin = "12345670" }
[[ap]]
ssid = "Lab"
bssid = "02:00:00:00:00:02"
security = "WPA2TKIP"
passphrase = "lab-passphrase"
wps = { push_button = true, ssid = "LabGuests", security = "WPA2AES", passphrase = "guest-pass" }
[[ap]]
ssid = "NoWps"
bssid = "02:00:00:00:00:03"
)";

// The 17 is the length of "wps_walk_ms = 150" and must change with that text. If the line in
// kWpsAir no longer matches, find returns npos and replace throws.
std::string long_walk_air() {
  std::string text = kWpsAir;
  text.replace(text.find("wps_walk_ms = 150"), 17, "wps_walk_ms = 20000");
  return text;
}

// The second run starts with no window open, so it waits out the 150 ms walk and times out.
// Success there would mean that the first enrolment had left the window open.
TEST_F(RadioTest, PushButtonTakesTheCredentialsOfTheOneOpenWindowAndClosesIt) {
  start_air(kWpsAir);
  open_window("Office");
  wps_credential credential{};
  ASSERT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", &credential, 1), WPS_RESULT_SUCCESS);
  EXPECT_EQ(ssid_of(credential), "Office");
  EXPECT_EQ(credential.security, RADIO_SECURITY_WPA2_AES);
  EXPECT_EQ(key_of(credential), "office-passphrase");
  EXPECT_EQ(credential.passphrase_length, 17);
  // The registrar ended its window with that enrolment.
  EXPECT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", &credential, 1), WPS_RESULT_TIMEOUT);
}

// The window is opened by BSSID. The access point itself is "Lab" with WPA2TKIP, so each expected
// value can only come from its wps table. The null PIN shows that push-button mode does not need
// one.
TEST_F(RadioTest, PushButtonHandsOutTheCredentialsTheWpsTableNames) {
  start_air(kWpsAir);
  open_window("02:00:00:00:00:02");
  wps_credential credential{};
  ASSERT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, nullptr, &credential, 1), WPS_RESULT_SUCCESS);
  EXPECT_EQ(ssid_of(credential), "LabGuests");
  EXPECT_EQ(credential.security, RADIO_SECURITY_WPA2_AES);
  EXPECT_EQ(key_of(credential), "guest-pass");
}

// The event for NoWps is accepted but opens nothing, so the first run times out. Two windows open
// at once leave no single registrar to choose, and the second run reports the overlap instead of
// picking one.
TEST_F(RadioTest, PushButtonRefusesOverlapAndWaitsOutTheWalkTimeWithoutAWindow) {
  start_air(kWpsAir);
  wps_credential credential{};
  // An access point without the push-button method opens no window.
  open_window("NoWps");
  EXPECT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", &credential, 1), WPS_RESULT_TIMEOUT);
  open_window("Office");
  open_window("Lab");
  EXPECT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", &credential, 1), WPS_RESULT_PBC_OVERLAP);
}

TEST_F(RadioTest, PushButtonRunFindsAWindowThatOpensWhileItWaits) {
  // A long walk, so only the window can end the run.
  start_air(long_walk_air());
  wps_credential credential{};
  // The run fills credential by reference from another thread, so it is read only after get. If an
  // assertion leaves the test early, the future's destructor still waits for the run to end.
  auto run =
      std::async(std::launch::async, [&] { return wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", &credential, 1); });
  // The window must open after the run has begun to wait; opened earlier, it would be found at
  // once and the waiting path would go untested.
  ASSERT_TRUE(wait_until([] { return radio_wps_running(); }));
  EXPECT_NE(radio_state_text().find("wps=running"), std::string::npos);
  open_window("Office");
  // Five seconds is far below the 20 second walk, so a run that is ready by now was ended by the
  // window and not by a timeout.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(run.get(), WPS_RESULT_SUCCESS);
  EXPECT_EQ(ssid_of(credential), "Office");
  EXPECT_NE(radio_state_text().find("wps=idle"), std::string::npos);
}

TEST_F(RadioTest, WindowClosesAfterItsTime) {
  start_air(kWpsAir);
  const auto opened = std::chrono::steady_clock::now();
  // The window lasts 1 ms and the run starts more than 2 ms after the clock was read, so a success
  // would mean that the window had outlived its time.
  open_window("Office", 1);
  ASSERT_TRUE(wait_until([&] { return std::chrono::steady_clock::now() - opened > std::chrono::milliseconds(2); }));
  wps_credential credential{};
  EXPECT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", &credential, 1), WPS_RESULT_TIMEOUT);
}

// No window is opened here: a PIN run does not need one. Eight digits that differ in the last
// place reach the registrar and are rejected, while an empty, nine-digit or null PIN is refused as
// an argument.
TEST_F(RadioTest, PinRunsAreJudgedByTheRegistrarsPin) {
  start_air(kWpsAir);
  struct pin_case {
    const char* pin;
    int expected;
  };
  const pin_case cases[] = {
      {"12345670", WPS_RESULT_SUCCESS},       {"12345671", WPS_RESULT_PIN_REJECTED}, {"", WPS_RESULT_BAD_ARGUMENT},
      {"123456701", WPS_RESULT_BAD_ARGUMENT}, {nullptr, WPS_RESULT_BAD_ARGUMENT},
  };
  for (const pin_case& c : cases) {
    wps_credential credential{};
    EXPECT_EQ(wps_enrollee(WPS_PIN_MODE, &kDevice, c.pin, &credential, 1), c.expected) << (c.pin ? c.pin : "null");
    // Office is the one access point with a PIN, so a match must bring its credentials.
    if (c.expected == WPS_RESULT_SUCCESS) {
      EXPECT_EQ(ssid_of(credential), "Office");
    }
  }
  // With the only PIN registrar silent, nobody answers until the walk time ends.
  air_event down;
  down.action = "ap-down";
  down.target = "Office";
  std::string reply;
  ASSERT_EQ(radio_apply_event(down, &reply), 0);
  wps_credential credential{};
  EXPECT_EQ(wps_enrollee(WPS_PIN_MODE, &kDevice, "12345670", &credential, 1), WPS_RESULT_TIMEOUT);
}

// The first call has valid arguments, so only the stopped radio can explain ABORTED. After the
// start, each call spoils one argument: an unknown mode, no device, no room for a credential, and
// no place to put it.
TEST_F(RadioTest, ArgumentsAndAStoppedRadioAreRefused) {
  wps_credential credential{};
  EXPECT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", &credential, 1), WPS_RESULT_ABORTED);
  start_air(kWpsAir);
  EXPECT_EQ(wps_enrollee(2, &kDevice, "", &credential, 1), WPS_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, nullptr, "", &credential, 1), WPS_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", &credential, 0), WPS_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", nullptr, 1), WPS_RESULT_BAD_ARGUMENT);
}

TEST_F(RadioTest, RadioStopEndsAWaitingRun) {
  start_air(long_walk_air());
  wps_credential credential{};
  auto run =
      std::async(std::launch::async, [&] { return wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", &credential, 1); });
  // Stopping before the run waits would also give ABORTED, as a run on a stopped radio does, but
  // would not show that a stop ends a wait.
  ASSERT_TRUE(wait_until([] { return radio_wps_running(); }));
  radio_stop();
  // The walk lasts 20 seconds, so a run that ends within five was ended by the stop.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(run.get(), WPS_RESULT_ABORTED);
}

// The wps table supplies a key of 70 bytes. The credential must report 70 as its length yet store
// only the first 64, so readers have to cap the length themselves, as key_of does.
TEST_F(RadioTest, CredentialsDeclareTheirLengthButNeverOverrunTheRecord) {
  const std::string long_key(70, 'k');
  start_air(R"(
[radio]
join_ms = 0
[[ap]]
ssid = "Careless"
security = "WPA2AES"
passphrase = "careless-pass"
wps = { push_button = true, passphrase = ")" +
            long_key + R"(" }
)");
  open_window("Careless");
  // A canary right behind the record catches any write past it.
  struct {
    wps_credential credential;
    uint8_t canary[16];
  } buffer;
  // Both parts get the pattern, so a stray write shows as a canary byte that is no longer 0xA5.
  std::memset(&buffer, 0xA5, sizeof buffer);
  ASSERT_EQ(wps_enrollee(WPS_PUSH_BUTTON_MODE, &kDevice, "", &buffer.credential, 1), WPS_RESULT_SUCCESS);
  EXPECT_EQ(buffer.credential.passphrase_length, 70);
  // Compared with an explicit count, since a full field has no room for a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.credential.passphrase), 64), long_key.substr(0, 64));
  for (uint8_t byte : buffer.canary) EXPECT_EQ(byte, 0xA5);
}

}  // namespace
