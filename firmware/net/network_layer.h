// The network layer: IP on top of a Wi-Fi interface. One IP instance per
// slot (slot 0 the station, slot 1 both access points), the station's DHCP
// client (its lease comes from the network the radio joined), the soft AP's
// DHCP server, the resolver's server list, and the hand-over of link losses
// and returns from the Wi-Fi management module to the application.
//
// Threads: bringing an interface up or down runs in the caller's thread; the
// link handlers run on the networking worker. The address queries may be
// called from any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// Interface numbers as the driver and this layer use them.
constexpr uint8_t NET_INTERFACE_STATION = 0;
constexpr uint8_t NET_INTERFACE_SOFTAP = 1;
constexpr uint8_t NET_INTERFACE_CONFIG_AP = 3;
constexpr uint8_t NET_SLOT_COUNT = 2;
inline uint8_t NetSlotOf(uint8_t interface) { return interface & 1; }

// How an interface gets its address.
enum net_ip_configuration : uint8_t {
  NET_CONFIG_DHCP_CLIENT = 0,
  NET_CONFIG_STATIC = 1,
  NET_CONFIG_DHCP_SERVER = 2,
};

// An address as the TCP/UDP layer passes it: ip_version 4 (or 6, 0 unset)
// and 16 bytes; an IPv4 address is a u32 (first octet in bits 31-24) in the
// first four, the other twelve 0.
constexpr uint32_t NET_IPV4 = 4;
struct net_address {
  uint32_t ip_version;
  uint8_t ip[16];
};
static_assert(sizeof(net_address) == 20);
static_assert(offsetof(net_address, ip) == 4);
net_address NetAddressIpv4(uint32_t address);
// The u32 of an IPv4 address; 0 for anything else.
uint32_t NetAddressToIpv4(const net_address& address);

// A static address or the soft AP's own: address, gateway, netmask.
struct net_ip_settings {
  net_address address;
  net_address gateway;
  net_address netmask;
};

// The network and TCP/UDP layers' one success.
constexpr int NET_RESULT_SUCCESS = 0;
constexpr int NET_RESULT_ERROR = -1;

// The address an IP instance waits for at most, and the netmask it starts
// with while DHCP is still to give one.
constexpr uint32_t NET_ADDRESS_WAIT_MS = 15000;
constexpr uint32_t NET_UNCONFIGURED_NETMASK = 0xFFFFF000u;  // 255.255.240.0
constexpr size_t NET_LINK_CALLBACK_SLOTS = 5;
constexpr size_t DNS_SERVER_MAX = 2;
// Added to the resolver after every IP start.
constexpr uint32_t NET_PUBLIC_DNS_SERVER = 0x08080808u;  // 8.8.8.8

// What this layer asks of the Wi-Fi and socket rooms above it: joining the
// stored networks, leaving, starting and stopping an AP, the follow-up once
// IP is up, and whether any socket is open. Wi-Fi hands them over in
// wlan_init; until then a join or an AP start fails and the rest do nothing.
struct net_wifi_hooks {
  int (*join_stored_aps)();
  void (*leave)();
  int (*start_ap)(const char* ssid, uint32_t security, const char* key, uint8_t channel);
  int (*stop_ap)();
  void (*ip_up)();
  bool (*any_socket_open)();
};
// The hooks must outlive every call of this layer (a static record).
void net_set_wifi_hooks(const net_wifi_hooks* hooks);

// Once, from wlan_init. 0 or -1.
int net_init();
// Brings the Wi-Fi link of the interface up when it is not (station: joins a
// stored network; soft AP: starts it from the Wi-Fi section), then its IP.
// 0, or the failing step's result.
int wiced_network_up(uint8_t interface, uint8_t configuration, const net_ip_settings* settings);
// IP on an interface whose link is up: 0 (also when already up, without a
// second link-up callback) or -1 (the link is left, nothing stays up).
int net_ip_up(uint8_t interface, uint8_t configuration, const net_ip_settings* settings);
// Takes IP down and leaves the Wi-Fi link (station) or stops the AP. 0.
int net_down(uint8_t interface);

// Power save: the station's timers held and resumed. 0 or -1.
int wiced_network_suspend();
int net_resume();

// Up to five of each, called in slot order; 0, or -1 when a given function
// found no free slot.
using net_link_callback_t = void (*)();
int net_register_link_callback(net_link_callback_t link_up, net_link_callback_t link_down);

// Called by the Wi-Fi management module: the station's link flag, and the
// link handlers posted to the networking worker (worker event form).
void network_link_flag_set();
void network_link_flag_clear();
bool network_link_flag();
int network_link_up_handler(void* unused);
int network_link_down_handler(void* unused);
int network_dhcp_force_renew();
void ip_address_change_handler();
int dhcp_client_stop();

// --- Queries for the rest of the firmware ---------------------------------

// True while the IP instance of the interface's slot is up.
bool wiced_network_is_up(uint8_t interface);
// The interface's addresses (u32, first octet most significant); 0 while none.
uint32_t net_interface_ipv4_address(uint8_t interface);
uint32_t net_interface_netmask(uint8_t interface);
uint32_t net_interface_gateway(uint8_t interface);
// The SSID text of the soft AP as last started ("+WSTAT").
void net_softap_ssid(char out[33]);

// The resolver's servers (two at most, in the order added).
int dns_add_server(const net_address& server);
void dns_clear_servers();
size_t dns_server_list(uint32_t out[DNS_SERVER_MAX]);
