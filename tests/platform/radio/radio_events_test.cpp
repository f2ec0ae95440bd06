// Link events: loss and return of the access point, roam, deauthentication
// and key-handshake statuses, from run-time events and from the timeline.
#include <string>
#include <vector>

#include "tests/platform/radio/radio_test_support.h"

namespace {

// Both access points share name and passphrase, so a station can roam between them. The handshake
// setting goes to the first one alone, which is also the stronger at -60. The extra text is
// appended last, where it can open new tables such as [[event]].
std::string two_ap_air(const std::string& handshake, const std::string& extra = "") {
  return R"(
[radio]
join_ms = 2
handshake_ms = 0
[[ap]]
ssid = "Home"
bssid = "02:00:00:00:00:01"
rssi = -60
security = "WPA2AES"
passphrase = "home-passphrase"
handshake = ")" +
         handshake + R"("
[[ap]]
ssid = "Home"
bssid = "02:00:00:00:00:02"
rssi = -70
security = "WPA2AES"
passphrase = "home-passphrase"
)" + extra;
}

// A failed ASSERT returns from this helper but not from the test that called it, so the test goes
// on and fails at a later check.
void join_home() {
  radio_ssid ssid = make_ssid("Home");
  const std::string key = "home-passphrase";
  ASSERT_EQ(wifi_join(&ssid, RADIO_SECURITY_WPA2_AES, reinterpret_cast<const uint8_t*>(key.data()),
                      static_cast<uint8_t>(key.size())),
            0);
}

// An empty target names no access point, as in event("ap-down"), which the tests use to act on the
// current link.
air_event event(const std::string& action, const std::string& target = "", uint32_t status = 0) {
  air_event e;
  e.action = action;
  e.target = target;
  e.status = status;
  return e;
}

TEST_F(RadioTest, LinkLossAndReturnReportTheEventsInOrderOnTheDriverThread) {
  start_air(two_ap_air("complete"));
  join_home();
  recorder.register_for_link_events();
  std::string reply;
  // Only the joined access point going away loses the link.
  ASSERT_EQ(radio_apply_event(event("ap-down", "02:00:00:00:00:02"), &reply), 0);
  // The reply tells the cases apart: "gone" for an access point that was not joined, "link lost"
  // for the joined one.
  EXPECT_EQ(reply, "gone");
  ASSERT_EQ(radio_apply_event(event("ap-down", "Home"), &reply), 0);
  EXPECT_EQ(reply, "link lost");
  // Events arrive on another thread, so each check of the recorder first waits for the expected
  // count.
  ASSERT_TRUE(recorder.wait_count(1));
  EXPECT_NE(wifi_link_ready(RADIO_INTERFACE_STATION), 0);
  int32_t rssi = 0;
  EXPECT_EQ(wifi_get_rssi(&rssi), RADIO_NOT_JOINED);

  ASSERT_EQ(radio_apply_event(event("ap-up", "Home"), &reply), 0);
  EXPECT_EQ(reply, "link returns");
  // The return adds two events to the loss: link up, then the outcome of the key handshake.
  ASSERT_TRUE(recorder.wait_count(3));
  std::vector<recorded_event> events = recorder.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, RADIO_EVENT_LINK);
  EXPECT_EQ(events[0].flags & RADIO_EVENT_FLAG_LINK, 0);
  EXPECT_EQ(events[1].type, RADIO_EVENT_LINK);
  EXPECT_EQ(events[1].flags & RADIO_EVENT_FLAG_LINK, RADIO_EVENT_FLAG_LINK);
  EXPECT_EQ(events[2].type, RADIO_EVENT_KEY_HANDSHAKE);
  EXPECT_EQ(events[2].status, RADIO_HANDSHAKE_COMPLETE);
  for (const recorded_event& e : events) {
    EXPECT_EQ(e.interface, RADIO_INTERFACE_STATION);
    EXPECT_NE(e.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(wifi_link_ready(RADIO_INTERFACE_STATION), 0);
  EXPECT_EQ(wifi_get_rssi(&rssi), 0);
  // -60 is the level of the first access point, so the link came back to that one and not to the
  // one at -70.
  EXPECT_EQ(rssi, -60);
}

TEST_F(RadioTest, HandshakeOutcomeOfTheReturnFollowsTheAir) {
  for (const char* handshake : {"fail", "silent"}) {
    SCOPED_TRACE(handshake);
    // A recorder for each round lets the counts start again at zero.
    event_recorder events;
    start_air(two_ap_air(handshake));
    join_home();
    static const uint32_t list[] = {RADIO_EVENT_LINK, RADIO_EVENT_KEY_HANDSHAKE, RADIO_EVENT_LIST_END};
    ASSERT_EQ(wifi_set_event_handler(list, &event_recorder::handle, &events), 0);
    std::string reply;
    ASSERT_EQ(radio_apply_event(event("ap-down"), &reply), 0);
    ASSERT_EQ(radio_apply_event(event("ap-up"), &reply), 0);
    ASSERT_TRUE(events.wait_count(2));
    // A status sent now comes after anything the return would have sent.
    ASSERT_EQ(radio_apply_event(event("handshake", "", RADIO_HANDSHAKE_GROUP_KEY), &reply), 0);
    // Loss and link up make two events. With "fail" a failed status follows and the group key
    // status is the fourth; with "silent" nothing comes between, so it is the third.
    size_t expected = std::string(handshake) == "fail" ? 4 : 3;
    ASSERT_TRUE(events.wait_count(expected));
    std::vector<recorded_event> got = events.events();
    ASSERT_EQ(got.size(), expected);
    if (expected == 4) {
      EXPECT_EQ(got[2].status, RADIO_HANDSHAKE_FAILED);
    }
    EXPECT_EQ(got.back().status, RADIO_HANDSHAKE_GROUP_KEY);
    // The handler holds the address of events, so the radio is stopped while that recorder still
    // exists.
    radio_stop();
  }
}

TEST_F(RadioTest, RoamMovesToTheOtherAccessPointAndDeauthEndsTheJoin) {
  start_air(two_ap_air("complete"));
  join_home();
  recorder.register_for_link_events();
  std::string reply;
  ASSERT_EQ(radio_apply_event(event("roam"), &reply), 0);
  EXPECT_EQ(reply, "roamed to 02:00:00:00:00:02");
  ASSERT_TRUE(recorder.wait_count(1));
  EXPECT_EQ(recorder.events()[0].type, RADIO_EVENT_ROAM);
  EXPECT_EQ(recorder.events()[0].status, 0u);
  // Neither an unknown address nor an unknown network name may move the link. These refusals add
  // no event either, as the deauthentication below is found at index 1.
  EXPECT_EQ(radio_apply_event(event("roam", "02:00:00:00:00:09"), &reply), -1);
  EXPECT_EQ(radio_apply_event(event("roam", "Elsewhere"), &reply), -1);

  ASSERT_EQ(radio_apply_event(event("deauth"), &reply), 0);
  ASSERT_TRUE(recorder.wait_count(2));
  EXPECT_EQ(recorder.events()[1].type, RADIO_EVENT_DEAUTHENTICATED);
  EXPECT_NE(wifi_link_ready(RADIO_INTERFACE_STATION), 0);
  // Not joined any more: the access point's return brings nothing back.
  ASSERT_EQ(radio_apply_event(event("ap-down", "Home"), &reply), 0);
  ASSERT_EQ(radio_apply_event(event("ap-up", "Home"), &reply), 0);
  // The same action answers "link returns" while a lost join is waiting; after the
  // deauthentication there is no join to restore.
  EXPECT_EQ(reply, "present");
  EXPECT_EQ(radio_apply_event(event("ap-down", "Nowhere"), &reply), -1);
  EXPECT_EQ(reply, "no access point Nowhere");
}

TEST_F(RadioTest, LeavingStopsTheReturnOfALostLink) {
  start_air(two_ap_air("complete"));
  join_home();
  recorder.register_for_link_events();
  std::string reply;
  ASSERT_EQ(radio_apply_event(event("ap-down", "Home"), &reply), 0);
  ASSERT_TRUE(recorder.wait_count(1));
  ASSERT_EQ(radio_apply_event(event("ap-up", "Home"), &reply), 0);
  // The leave follows the access point's return at once, so the events of that return may still be
  // due and must be dropped.
  ASSERT_EQ(wifi_leave(), 0);
  ASSERT_EQ(wifi_set_event_handler(nullptr, nullptr, nullptr), 0);
  // A handler registered after the leave sees nothing of the old link.
  event_recorder later;
  static const uint32_t list[] = {RADIO_EVENT_LINK, RADIO_EVENT_KEY_HANDSHAKE, RADIO_EVENT_LIST_END};
  ASSERT_EQ(wifi_set_event_handler(list, &event_recorder::handle, &later), 0);
  join_home();
  // This status serves as a marker. A late event of the old link would come before it and take
  // index 0 or raise the count above one.
  ASSERT_EQ(radio_apply_event(event("handshake", "", 0x105), &reply), 0);
  ASSERT_TRUE(later.wait_count(1));
  EXPECT_EQ(later.events().size(), 1u);
  EXPECT_EQ(later.events()[0].status, 0x105u);
  // The first recorder still holds just the link loss, so the return did not reach it before the
  // leave.
  EXPECT_EQ(recorder.events().size(), 1u);
  // The handler is removed before later goes out of scope, because the registration holds its
  // address.
  ASSERT_EQ(wifi_set_event_handler(nullptr, nullptr, nullptr), 0);
}

TEST_F(RadioTest, TimelineTakesTheAccessPointAwayAndBack) {
  start_air(two_ap_air("complete", R"(
[[event]]
after_ms = 300
action = "ap-down"
ssid = "Home"
[[event]]
after_ms = 600
action = "ap-up"
ssid = "Home"
)"));
  join_home();
  // The handler must be in place before the event at 300 ms. If the loss were missed, the return
  // would bring just two events and the wait for three would fail.
  recorder.register_for_link_events();
  ASSERT_TRUE(recorder.wait_count(3));
  std::vector<recorded_event> events = recorder.events();
  EXPECT_EQ(events[0].flags & RADIO_EVENT_FLAG_LINK, 0);
  EXPECT_EQ(events[1].flags & RADIO_EVENT_FLAG_LINK, RADIO_EVENT_FLAG_LINK);
  EXPECT_EQ(events[2].status, RADIO_HANDSHAKE_COMPLETE);
}

}  // namespace
