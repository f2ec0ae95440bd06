// Wi-Fi Direct: the four "+WP2P" commands that drive the radio's Wi-Fi
// Direct host, and the client join step the host runs once a peer has made
// the module a client of its group.
#pragma once
#include <cstdint>

#include "platform/radio/radio_p2p.h"

extern p2p_host_workspace p2p_workspace;
extern const p2p_host_settings p2p_settings;

// The group client runs on the station's radio interface and IP slot.
constexpr uint8_t P2P_CLIENT_INTERFACE = 0;
constexpr uint32_t P2P_JOIN_SETTLE_MS = 1500;
constexpr int P2P_JOIN_ATTEMPTS = 3;
constexpr int P2P_JOIN_FAILED = 10;

// Called on the host's thread: 0 joined (IP up), P2P_JOIN_FAILED otherwise
// (command event 103 with argument 1 posted).
int p2p_join_group_owner(p2p_host_workspace* host, p2p_wps_workspace* wps);
