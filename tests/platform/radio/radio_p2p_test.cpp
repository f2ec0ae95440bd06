// The Wi-Fi Direct host: peers found over time, invitations accepted,
// declined or ignored, and the group an accepting peer owns, joined like an
// access point with the credentials of a WPS run against its owner.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/lan/lan_map.h"
#include "platform/radio/radio_p2p.h"
#include "tests/platform/radio/radio_test_support.h"

namespace {

// A Wi-Fi Direct host is run against simulated peers, from discovery through invitation to
// membership of the accepting peer's group. The fixture installs test_join_group_owner in the
// workspace; when a peer accepts, the host calls it on another thread, where it enrols by WPS,
// joins the group's network and leaves what it saw in the join_record behind current_join. Tests
// must therefore wait for a peer count, a call count or a piece of state text before they read
// results.
const p2p_host_settings kSettings = {
    {0x00070001, "Ravio800-P2P", "maker", "model", "1", "2", 0x2288}, 0x2288, {0, 1}, "", "Ravio800-P2P"};

// The peers are listed in another order than they appear: 0, 100 and 50 ms make the order found
// printer, silent, long name. The last one would need ten minutes, so the tests wait for three
// peers.
const char* const kPeerAir = R"(
[radio]
join_ms = 1
[[p2p_peer]]
mac = "02:B2:00:00:00:01"
name = "printer"
channel = 6
visible_after_ms = 0
invitation = "accept"
pin = "12345670"
[[p2p_peer]]
mac = "02:B2:00:00:00:02"
name = "a-name-that-is-much-longer-than-the-thirty-two-byte-field"
channel = 11
visible_after_ms = 100
invitation = "decline"
[[p2p_peer]]
mac = "02:B2:00:00:00:03"
name = "silent"
channel = 1
visible_after_ms = 50
invitation = "ignore"
[[p2p_peer]]
mac = "02:B2:00:00:00:04"
name = "far-away"
visible_after_ms = 600000
)";

// The length is bounded by the field, so a name that lacks its terminator is not read past the
// end.
std::string name_of(const p2p_peer_record& record) {
  return std::string(record.device_name, strnlen(record.device_name, sizeof record.device_name));
}

// What the application's join step saw and did, for the tests to read.
struct join_record {
  // Atomic because the host's thread increments it while the test polls it. The plain fields below
  // may be read once the count has changed.
  std::atomic<int> calls{0};
  std::thread::id thread;
  p2p_group_owner_info owner{};
  // Both results start at -1, so a step that was not reached differs from one that returned 0.
  int wps_result = -1;
  wps_credential credential{};
  int join_result = -1;
  const char* pin = "12345670";
};
// The join step is a plain function whose parameters carry no reference to the test, so it finds
// its record here.
join_record* current_join = nullptr;

// Enrols with the owner and joins only if that succeeded. A failed enrolment leaves join_result at
// -1 and so ends in the same failure path as a failed join. The returned 0 or 10 later appears in
// the state text as join=0 or join=10.
int test_join_group_owner(p2p_host_workspace* host, p2p_wps_workspace* wps) {
  join_record& record = *current_join;
  record.thread = std::this_thread::get_id();
  record.owner = host->group_owner;
  record.wps_result = p2p_wps_enroll(host, wps, record.pin);
  if (record.wps_result == WPS_RESULT_SUCCESS) {
    record.credential = wps->credential;
    radio_ap_details details{};
    details.info.ssid = host->group_owner.ssid;
    details.info.bssid = host->group_owner.bssid;
    details.info.channel = host->group_owner.channel;
    // The security comes from the WPS credential, while name, address and channel come from the
    // group owner.
    details.info.security = wps->credential.security;
    record.join_result = wifi_join_specific(&details, wps->credential.passphrase,
                                            static_cast<uint8_t>(wps->credential.passphrase_length));
  }
  host->state = record.join_result == 0 ? 0 : P2P_STATE_JOIN_FAILED;
  // Counted last, after the record and the host state are written, because tests read both as soon
  // as they see the count.
  ++record.calls;
  return record.join_result == 0 ? 0 : 10;
}

class P2pTest : public RadioTest {
 protected:
  void SetUp() override {
    current_join = &join;
    workspace.join_group_owner = test_join_group_owner;
  }
  void TearDown() override {
    // The radio stops before the pointer is cleared, since the join step dereferences it on
    // another thread without a check.
    radio_stop();
    current_join = nullptr;
  }
  // The order is required: p2p_start fails without a running radio, and discovery is refused until
  // the host has started.
  void start_host() {
    start_air(kPeerAir);
    ASSERT_EQ(p2p_start(&workspace, &kSettings), 0);
    ASSERT_EQ(p2p_start_discovery(&workspace), 0);
  }
  uint32_t peer_count() {
    p2p_peer_record* table = nullptr;
    uint32_t count = 0;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(p2p_get_peer_list(&workspace, &table, &count), 0);
    return count;
  }
  bool wait_state(const std::string& text) {
    return wait_until([&] { return radio_p2p_state_text().find(text) != std::string::npos; });
  }
  p2p_host_workspace workspace;
  join_record join;
};

TEST_F(P2pTest, PeersAppearAsTheyBecomeVisibleInTheOrderFound) {
  start_host();
  ASSERT_TRUE(wait_until([&] { return peer_count() == 3; }));
  p2p_peer_record* table = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(p2p_get_peer_list(&workspace, &table, &count), 0);
  ASSERT_EQ(count, 3u);
  // The list is the workspace's own array, not a copy, so table stays usable after the stop below.
  EXPECT_EQ(table, workspace.peers);
  EXPECT_EQ(name_of(table[0]), "printer");
  EXPECT_EQ(table[0].channel, 6);
  EXPECT_EQ(air_mac_text(table[0].mac), "02:B2:00:00:00:01");
  EXPECT_EQ(name_of(table[1]), "silent");
  // A name longer than the field is cut and still ends inside it.
  EXPECT_EQ(name_of(table[2]), std::string("a-name-that-is-much-longer-than-the-thirty-two-byte-field").substr(0, 31));
  // 31 characters and the terminator fill the 32 bytes.
  EXPECT_EQ(table[2].device_name[31], '\0');
  EXPECT_EQ(table[2].channel, 11);
  // Stopping keeps what was found; the host then takes no invitation.
  ASSERT_EQ(p2p_stop(&workspace), 0);
  EXPECT_EQ(peer_count(), 3u);
  EXPECT_EQ(p2p_send_action_frame(&workspace, &table[0]), RADIO_NOT_RUNNING);
  EXPECT_NE(radio_p2p_state_text().find("host=stopped"), std::string::npos);
}

TEST_F(P2pTest, NothingIsFoundBeforeDiscoveryAndNothingStartsWithoutTheRadio) {
  EXPECT_EQ(p2p_start(&workspace, &kSettings), RADIO_ERROR);
  start_air(kPeerAir);
  EXPECT_EQ(p2p_start_discovery(&workspace), RADIO_NOT_RUNNING);
  ASSERT_EQ(p2p_start(&workspace, &kSettings), 0);
  // The printer is visible from 0 ms, yet without discovery it is not listed.
  EXPECT_EQ(peer_count(), 0u);
  p2p_peer_record stranger{};
  // This is the printer's address, so the peer exists in the air but has not been found. The
  // length is explicit because the address contains zero bytes.
  std::memcpy(stranger.mac, "\x02\xB2\x00\x00\x00\x01", 6);
  EXPECT_EQ(p2p_send_action_frame(&workspace, &stranger), RADIO_NETWORK_NOT_FOUND);
}

TEST_F(P2pTest, DeclinedAndIgnoredInvitationsFormNoGroup) {
  start_host();
  ASSERT_TRUE(wait_until([&] { return peer_count() == 3; }));
  // Sending succeeds even to a peer that will decline; the answer arrives later and is read from
  // the state text.
  ASSERT_EQ(p2p_send_action_frame(&workspace, &workspace.peers[2]), 0);  // declines
  ASSERT_TRUE(wait_state("answer=declined"));
  ASSERT_EQ(p2p_send_action_frame(&workspace, &workspace.peers[1]), 0);  // ignores
  ASSERT_TRUE(wait_state("answer=none"));
  EXPECT_NE(radio_p2p_state_text().find("invited=02:B2:00:00:00:03 answer=none group=-"), std::string::npos);
  EXPECT_EQ(join.calls.load(), 0);
}

TEST_F(P2pTest, AcceptedInvitationFormsAGroupThatTheJoinStepJoinsOnTheHostThread) {
  start_host();
  ASSERT_TRUE(wait_until([&] { return peer_count() >= 1; }));
  ASSERT_EQ(p2p_send_action_frame(&workspace, &workspace.peers[0]), 0);
  ASSERT_TRUE(wait_until([&] { return join.calls.load() == 1; }));
  EXPECT_NE(join.thread, std::this_thread::get_id());
  EXPECT_EQ(air_mac_text(join.owner.bssid.octet), "02:B2:00:00:00:01");
  // The SSID carries a length, so the string is built from that and not from a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(join.owner.ssid.value), join.owner.ssid.length),
            "DIRECT-01-printer");
  EXPECT_EQ(join.owner.channel, 6);
  EXPECT_EQ(join.wps_result, WPS_RESULT_SUCCESS);
  EXPECT_EQ(join.credential.security, RADIO_SECURITY_WPA2_AES);
  EXPECT_EQ(join.join_result, 0);
  EXPECT_EQ(workspace.state, 0);
  ASSERT_TRUE(wait_state("join=0"));
  // The group's network is where the station now lives.
  EXPECT_EQ(wifi_link_ready(RADIO_INTERFACE_STATION), 0);
  lan_network network;
  ASSERT_TRUE(lan_network_of(RADIO_INTERFACE_STATION, &network));
  EXPECT_EQ(air_ipv4_text(network.lease.address), "192.168.49.100");
  EXPECT_EQ(air_ipv4_text(network.lease.gateway), "192.168.49.1");
  EXPECT_NE(radio_state_text().find("ssid=DIRECT-01-printer"), std::string::npos);
}

TEST_F(P2pTest, GroupOwnerRefusesAnotherPinAndAnOwnerThatFellSilentIsNotThere) {
  start_host();
  // Set before the invitation, because the join step reads it on the host's thread.
  join.pin = "00000000";
  ASSERT_TRUE(wait_until([&] { return peer_count() >= 1; }));
  ASSERT_EQ(p2p_send_action_frame(&workspace, &workspace.peers[0]), 0);
  ASSERT_TRUE(wait_until([&] { return join.calls.load() == 1; }));
  EXPECT_EQ(join.wps_result, WPS_RESULT_PIN_REJECTED);
  EXPECT_EQ(workspace.state, P2P_STATE_JOIN_FAILED);
  ASSERT_TRUE(wait_state("join=10"));
  EXPECT_NE(wifi_link_ready(RADIO_INTERFACE_STATION), 0);

  // The owner's network can be silenced like any access point.
  air_event down;
  down.action = "ap-down";
  down.target = "02:B2:00:00:00:01";
  std::string reply;
  ASSERT_EQ(radio_apply_event(down, &reply), 0) << reply;
  p2p_wps_workspace wps{};
  // The PIN is now the right one, so only the silenced owner can make the enrolment fail.
  EXPECT_EQ(p2p_wps_enroll(&workspace, &wps, "12345670"), WPS_RESULT_NO_GROUP_OWNER);
}

}  // namespace

namespace {

// Needs no radio, only the parser. The error counts tables from one, so the first peer is
// p2p_peer[1].
TEST(P2pAir, PeerPinMustBeDigits) {
  const std::string text = "[[p2p_peer]]\nname = \"x\"\npin = \"12ab\"\n";
  air_config air;
  std::string error;
  EXPECT_EQ(air_parse(text.data(), text.size(), "air", &air, &error), -1);
  EXPECT_NE(error.find("p2p_peer[1].pin"), std::string::npos) << error;
}

}  // namespace
