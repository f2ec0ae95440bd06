// The network layer. The IP instances here keep what the module's stack
// would: the interface's address, netmask and gateway and whether they are
// valid. The real traffic runs through the platform's loopback sockets,
// which bind to the address this layer hands to the LAN map.
#include "firmware/net/network_layer.h"

#include <cstring>
#include <mutex>

#include "firmware/base/messages.h"
#include "firmware/config/wifi_config_section.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/lan/dhcp_server.h"
#include "platform/lan/lan_map.h"
#include "platform/radio/radio_wifi.h"
#include "platform/rtos/kit_rtos.h"

namespace {

// 1 from a granted wiced_network_suspend until net_resume.
std::atomic<uint8_t> network_suspended{0};

// The stored configuration AP settings count only when their four reserved bytes hold this value.
constexpr uint32_t CONFIG_AP_SETTINGS_VALID = 0xCA1BDF58u;
constexpr char CONFIG_AP_DEFAULT_SSID[] = "Wiced Config";
constexpr uint8_t CONFIG_AP_DEFAULT_CHANNEL = 1;
constexpr uint32_t ADDRESS_POLL_MS = 10;
constexpr uint32_t LINK_LOCAL_NETWORK = 0xA9FE0000u;  // 169.254.0.0/16
constexpr uint32_t LINK_LOCAL_MASK = 0xFFFF0000u;

// What the stack keeps of one IP instance.
struct ip_instance {
  bool created = false;
  uint8_t interface = 0;
  uint32_t address = 0;
  uint32_t netmask = 0;
  uint32_t gateway = 0;
};

// The station's DHCP client: it exists between create and dhcp_client_stop;
// it runs between start and a stop; it is bound once the network's lease came.
struct dhcp_client {
  bool exists = false;
  bool running = false;
  bool bound = false;
  uint32_t dns_server = 0;  // option 6 of the lease; 0 none
};

// One lock for the instances, the DHCP client and the resolver list: each
// holder only copies a few words.
std::mutex net_lock;
// Indexed by NetSlotOf(interface), and touched only with net_lock held.
ip_instance ip_instances[NET_SLOT_COUNT];
dhcp_client station_dhcp;
uint32_t dns_servers[DNS_SERVER_MAX];
size_t dns_server_count = 0;
// Name of the soft AP last started from the store, guarded by net_lock; it is not cleared when the
// access point stops.
char softap_ssid_copy[RADIO_SSID_MAX + 1] = "";

// Atomic, so that wiced_network_is_up needs no lock. A flag becomes 1 only at the end of a
// successful net_ip_up.
std::atomic<uint8_t> ip_up_flags[NET_SLOT_COUNT];
std::atomic<bool> station_link_flag{false};
uint8_t dhcp_server_record[320];

// Keeps two registrations from taking the same free slot; the link handlers read the atomic slots
// without it.
rtos_mutex_t callback_lock;
std::atomic<net_link_callback_t> link_up_callbacks[NET_LINK_CALLBACK_SLOTS];
std::atomic<net_link_callback_t> link_down_callbacks[NET_LINK_CALLBACK_SLOTS];

struct address_change_slot {
  void (*function)(void* argument) = nullptr;
  void* argument = nullptr;
};
address_change_slot address_change_callbacks[2];

// These serve while no hooks are installed, so callers need no null check: joining and starting an
// access point fail, stopping one succeeds, and no socket counts as open.
int NoJoin() { return NET_RESULT_ERROR; }
void NoLeave() {}
int NoApStart(const char*, uint32_t, const char*, uint8_t) { return NET_RESULT_ERROR; }
int NoApStop() { return NET_RESULT_SUCCESS; }
void NoIpUpFollowUp() {}
bool NoSocketOpen() { return false; }
constexpr net_wifi_hooks NO_WIFI_HOOKS{NoJoin, NoLeave, NoApStart, NoApStop, NoIpUpFollowUp, NoSocketOpen};
std::atomic<const net_wifi_hooks*> wifi_hooks{&NO_WIFI_HOOKS};

const net_wifi_hooks& WifiHooks() { return *wifi_hooks.load(); }

bool IsAccessPointInterface(uint8_t interface) {
  return interface == NET_INTERFACE_SOFTAP || interface == NET_INTERFACE_CONFIG_AP;
}

// Ends the Wi-Fi link under an interface: an access point is stopped, a
// station leaves its network.
void StopWifiLink(uint8_t interface) {
  if (IsAccessPointInterface(interface)) {
    WifiHooks().stop_ap();
  } else {
    WifiHooks().leave();
  }
}

// Called with net_lock held. The LAN map gets the address under instance.interface, so that member
// must be set before this call.
void SetInstanceAddress(uint8_t slot, uint32_t address, uint32_t netmask, uint32_t gateway) {
  ip_instance& instance = ip_instances[slot];
  instance.address = address;
  instance.netmask = netmask;
  instance.gateway = gateway;
  lan_set_interface_address(instance.interface, address);
}

// The lease of the network the radio joined, when its DHCP server answers.
// Called with net_lock held.
void DhcpTryBind() {
  // A client that is stopped or already bound has nothing to do, which lets AddressValid call this
  // on every poll. Without a usable offer the client stays unbound and the next call tries again.
  if (!station_dhcp.running || station_dhcp.bound) return;
  lan_network network;
  if (!lan_network_of(NET_INTERFACE_STATION, &network) || !network.lease.offered || network.lease.address == 0) {
    return;
  }
  station_dhcp.bound = true;
  // Only the first DNS server of the lease is kept.
  station_dhcp.dns_server = network.lease.dns.empty() ? 0 : network.lease.dns.front();
  SetInstanceAddress(NetSlotOf(NET_INTERFACE_STATION), network.lease.address, network.lease.netmask,
                     network.lease.gateway);
}

void DhcpStart() {
  std::lock_guard<std::mutex> hold(net_lock);
  station_dhcp.running = true;
  DhcpTryBind();
}

// For the station this check also drives the DHCP client, as it tries to bind before it looks at
// the address. The other slots depend on the address net_ip_up gave them.
bool AddressValid(uint8_t slot) {
  std::lock_guard<std::mutex> hold(net_lock);
  if (slot == NetSlotOf(NET_INTERFACE_STATION)) DhcpTryBind();
  return ip_instances[slot].created && ip_instances[slot].address != 0;
}

// Checks first and sleeps after, so an address that is already there returns at once. AddressValid
// releases net_lock before each delay, which leaves other threads free to use the layer meanwhile.
bool WaitForAddress(uint8_t slot) {
  const uint32_t started = rtos_time_ms();
  for (;;) {
    if (AddressValid(slot)) return true;
    if (rtos_time_ms() - started >= NET_ADDRESS_WAIT_MS) return false;
    rtos_delay_ms(ADDRESS_POLL_MS);
  }
}

void DeleteInstance(uint8_t slot) {
  std::lock_guard<std::mutex> hold(net_lock);
  // The address is cleared first, while the instance still knows its interface, so that the LAN
  // map drops it too; the reset after it wipes that number.
  SetInstanceAddress(slot, 0, 0, 0);
  ip_instances[slot] = ip_instance{};
}

// A failed IP start leaves the link it was started on, so nothing stays up
// half-way (an access point is stopped rather than left running without IP).
void CleanUpFailedStart(uint8_t interface) {
  StopWifiLink(interface);
  DeleteInstance(NetSlotOf(interface));
}

// The soft AP from the Wi-Fi section; lengths never reach past their fields.
int StartSoftApFromStore() {
  wifi_config_section section;
  if (dct_read_wifi_config_section(&section) != 0) return NET_RESULT_ERROR;
  const wifi_own_ap& ap = section.soft_ap;
  radio_ssid ssid{};
  ssid.length = std::min<uint8_t>(ap.ssid_length, RADIO_SSID_MAX);
  std::memcpy(ssid.value, ap.ssid, ssid.length);
  const uint8_t key_length = std::min<uint8_t>(ap.key_length, sizeof ap.key);
  const int result =
      wifi_start_ap(&ssid, ap.security, reinterpret_cast<const uint8_t*>(ap.key), key_length, ap.channel);
  // Copied only after a successful start, so a failed one leaves the earlier name in place.
  if (result == 0) {
    std::lock_guard<std::mutex> hold(net_lock);
    std::memcpy(softap_ssid_copy, ssid.value, ssid.length);
    softap_ssid_copy[ssid.length] = '\0';
  }
  return result;
}

// Takes the stored settings only if the section can be read and carries the valid mark. Otherwise
// it starts the open default network on channel 1, so an unreadable store or unset settings still
// lead to a start attempt.
int StartConfigAp() {
  wifi_config_section section;
  if (dct_read_wifi_config_section(&section) == 0) {
    const wifi_own_ap& ap = section.config_ap;
    uint32_t valid = 0;
    std::memcpy(&valid, ap.reserved_103, sizeof valid);
    if (valid == CONFIG_AP_SETTINGS_VALID) {
      // The stored name and key may fill their fields without a NUL. These zeroed buffers are one
      // byte longer, so the hook gets terminated texts.
      char ssid[RADIO_SSID_MAX + 1] = "";
      const uint8_t ssid_length = std::min<uint8_t>(ap.ssid_length, RADIO_SSID_MAX);
      std::memcpy(ssid, ap.ssid, ssid_length);
      char key[sizeof ap.key + 1] = "";
      std::memcpy(key, ap.key, std::min<uint8_t>(ap.key_length, sizeof ap.key));
      return WifiHooks().start_ap(ssid, ap.security, key, ap.channel);
    }
  }
  return WifiHooks().start_ap(CONFIG_AP_DEFAULT_SSID, RADIO_SECURITY_OPEN, "", CONFIG_AP_DEFAULT_CHANNEL);
}

int CallLinkCallbacks(std::atomic<net_link_callback_t> (&callbacks)[NET_LINK_CALLBACK_SLOTS]) {
  for (auto& slot : callbacks) {
    // Loaded once, so the pointer that is tested is the one that is called. The handlers release
    // net_lock before they come here, so a callback may use functions of this layer that take it.
    net_link_callback_t callback = slot.load();
    if (callback != nullptr) callback();
  }
  return NET_RESULT_SUCCESS;
}

// Called with callback_lock held, because finding a free slot and filling it are two steps. A
// function registered twice takes two slots and is called twice.
bool RegisterInFreeSlot(std::atomic<net_link_callback_t> (&callbacks)[NET_LINK_CALLBACK_SLOTS],
                        net_link_callback_t callback) {
  for (auto& slot : callbacks) {
    if (slot.load() == nullptr) {
      slot.store(callback);
      return true;
    }
  }
  return false;
}

}  // namespace

// The value is copied in the processor's own byte order; NetAddressToIpv4 reads it back the same
// way.
net_address NetAddressIpv4(uint32_t address) {
  net_address out{};
  out.ip_version = NET_IPV4;
  std::memcpy(out.ip, &address, sizeof address);
  return out;
}

uint32_t NetAddressToIpv4(const net_address& address) {
  // Any other version becomes 0, which the rest of this layer takes as no address.
  if (address.ip_version != NET_IPV4) return 0;
  uint32_t value = 0;
  std::memcpy(&value, address.ip, sizeof value);
  return value;
}

// Keeps the pointer and not a copy, so the table must stay valid as long as it is installed. Null
// brings back NO_WIFI_HOOKS.
void net_set_wifi_hooks(const net_wifi_hooks* hooks) { wifi_hooks.store(hooks != nullptr ? hooks : &NO_WIFI_HOOKS); }

// Must run before net_register_link_callback: it creates the mutex that function locks, and it
// empties the callback slots, so earlier registrations are lost.
int net_init() {
  PrintDebug("Initialising NetX v5.6\r\n");
  for (auto& flag : ip_up_flags) flag.store(0);
  PrintDebug("Creating Packet pools\r\n");
  std::memset(dhcp_server_record, 0, sizeof dhcp_server_record);
  for (auto& slot : address_change_callbacks) slot = address_change_slot{};
  // The mutex is created once and kept when net_init runs again.
  if (callback_lock.impl == nullptr && rtos_mutex_init(&callback_lock) != RTOS_SUCCESS) return NET_RESULT_ERROR;
  for (auto& slot : link_up_callbacks) slot.store(nullptr);
  for (auto& slot : link_down_callbacks) slot.store(nullptr);
  std::lock_guard<std::mutex> hold(net_lock);
  station_dhcp = dhcp_client{};
  return NET_RESULT_SUCCESS;
}

// Brings up the Wi-Fi link first and IP on top of it. A link that is ready already (result 0) goes
// straight to the IP step, and a link that fails returns its own error code before any IP state is
// touched.
int wiced_network_up(uint8_t interface, uint8_t configuration, const net_ip_settings* settings) {
  if (wifi_link_ready(interface) != 0) {
    int result;
    if (interface == NET_INTERFACE_CONFIG_AP) {
      result = StartConfigAp();
    } else if (interface == NET_INTERFACE_SOFTAP) {
      result = StartSoftApFromStore();
    } else {
      result = WifiHooks().join_stored_aps();
    }
    if (result != 0) return result;
  }
  return net_ip_up(interface, configuration, settings);
}

// Sets up the instance, starts the DHCP side the configuration asks for, waits for an address,
// then fills the resolver list and raises the up flag. A failed wait undoes the start, including
// the Wi-Fi link below it.
int net_ip_up(uint8_t interface, uint8_t configuration, const net_ip_settings* settings) {
  const uint8_t slot = NetSlotOf(interface);
  // An interface that is up keeps its present settings; new ones take effect only after net_down.
  if (ip_up_flags[slot].load() == 1) return NET_RESULT_SUCCESS;

  // Settings passed along with a DHCP client configuration are ignored: the address starts at 0,
  // and the wait below lasts until a lease fills it in.
  const bool given =
      settings != nullptr && (configuration == NET_CONFIG_STATIC || configuration == NET_CONFIG_DHCP_SERVER);
  {
    std::lock_guard<std::mutex> hold(net_lock);
    ip_instances[slot] = ip_instance{};
    ip_instances[slot].created = true;
    ip_instances[slot].interface = interface;
    if (given) {
      SetInstanceAddress(slot, NetAddressToIpv4(settings->address), NetAddressToIpv4(settings->netmask),
                         NetAddressToIpv4(settings->gateway));
    } else {
      SetInstanceAddress(slot, 0, NET_UNCONFIGURED_NETMASK, 0);
    }
  }

  if (configuration == NET_CONFIG_DHCP_CLIENT) {
    PrintDebug("Obtaining IPv4 address via DHCP\r\n");
    {
      std::lock_guard<std::mutex> hold(net_lock);
      // A fresh client, so that neither the bound state nor the DNS server of an earlier lease
      // carries over.
      station_dhcp = dhcp_client{};
      station_dhcp.exists = true;
    }
    DhcpStart();
  } else if (configuration == NET_CONFIG_DHCP_SERVER) {
    dhcpd_start(dhcp_server_record, interface);
  }

  // A nonzero address given by the caller passes at the first check; only a DHCP client may really
  // have to wait.
  if (!WaitForAddress(slot)) {
    bool client_exists;
    {
      // Read under the lock but acted on after it is released, as dhcp_client_stop locks net_lock
      // itself and a std::mutex must not be locked twice by one thread.
      std::lock_guard<std::mutex> hold(net_lock);
      client_exists = station_dhcp.exists;
    }
    if (client_exists) dhcp_client_stop();
    if (configuration == NET_CONFIG_DHCP_SERVER) dhcpd_stop(dhcp_server_record);
    CleanUpFailedStart(interface);
    return NET_RESULT_ERROR;
  }

  uint32_t leased_dns = 0;
  if (configuration == NET_CONFIG_DHCP_CLIENT) {
    std::lock_guard<std::mutex> hold(net_lock);
    leased_dns = station_dhcp.dns_server;
  }
  // The lease's server goes in before the public one, so it comes first in the list. A full list
  // is no reason to fail the start: the results are not checked.
  if (leased_dns != 0) dns_add_server(NetAddressIpv4(leased_dns));
  dns_add_server(NetAddressIpv4(NET_PUBLIC_DNS_SERVER));

  // Set before the hook runs, so that the hook already sees the interface as up.
  ip_up_flags[slot].store(1);
  WifiHooks().ip_up();
  return NET_RESULT_SUCCESS;
}

// Undoes net_ip_up and then the Wi-Fi link: the DHCP side stops first, then the resolver list, the
// instance and the up flag are cleared, and the link ends last. An interface that is down already
// still returns success.
int net_down(uint8_t interface) {
  const uint8_t slot = NetSlotOf(interface);
  const bool ip_was_up = ip_up_flags[slot].load() == 1;
  if (ip_was_up) {
    if (IsAccessPointInterface(interface)) {
      dhcpd_stop(dhcp_server_record);
    } else {
      bool client_exists;
      {
        std::lock_guard<std::mutex> hold(net_lock);
        client_exists = station_dhcp.exists;
      }
      if (client_exists) dhcp_client_stop();
    }
    // The list is shared, so this also drops the servers that other interfaces added.
    dns_clear_servers();
    DeleteInstance(slot);
    ip_up_flags[slot].store(0);
  }
  // A station whose link is lost for the moment is still joined to its
  // network and would come back by itself: it is left as well.
  if (wifi_link_ready(interface) == 0 || (ip_was_up && !IsAccessPointInterface(interface))) {
    StopWifiLink(interface);
  }
  return NET_RESULT_SUCCESS;
}

int dhcp_client_stop() {
  std::lock_guard<std::mutex> hold(net_lock);
  const uint8_t slot = NetSlotOf(NET_INTERFACE_STATION);
  station_dhcp.running = false;
  if ((ip_instances[slot].address & LINK_LOCAL_MASK) != LINK_LOCAL_NETWORK) {
    SetInstanceAddress(slot, 0, ip_instances[slot].netmask, 0);
  }
  station_dhcp = dhcp_client{};
  return NET_RESULT_SUCCESS;
}

// Refuses while a socket is open or while the DHCP client still waits for its lease. A second
// suspend succeeds without these checks.
int wiced_network_suspend() {
  if (network_suspended.load() == 1) return NET_RESULT_SUCCESS;
  // Any open socket may hold a connection whose timers must keep running.
  if (WifiHooks().any_socket_open()) return NET_RESULT_ERROR;
  {
    std::lock_guard<std::mutex> hold(net_lock);
    if (station_dhcp.exists && !station_dhcp.bound) return NET_RESULT_ERROR;
  }
  network_suspended.store(1);
  return NET_RESULT_SUCCESS;
}

int net_resume() {
  if (network_suspended.load() == 0) return NET_RESULT_SUCCESS;
  // The lease is the network's as it stands now, so the time the timers
  // were held needs no accounting here.
  network_suspended.store(0);
  return NET_RESULT_SUCCESS;
}

int net_register_link_callback(net_link_callback_t link_up, net_link_callback_t link_down) {
  rtos_mutex_lock(&callback_lock);
  bool placed = true;
  // The registration stands before "&& placed", so the second one is tried even after the first
  // failed. An error can therefore leave one of the two callbacks registered.
  if (link_up != nullptr) placed = RegisterInFreeSlot(link_up_callbacks, link_up) && placed;
  if (link_down != nullptr) placed = RegisterInFreeSlot(link_down_callbacks, link_down) && placed;
  rtos_mutex_unlock(&callback_lock);
  return placed ? NET_RESULT_SUCCESS : NET_RESULT_ERROR;
}

void network_link_flag_set() { station_link_flag.store(true); }
void network_link_flag_clear() { station_link_flag.store(false); }
bool network_link_flag() { return station_link_flag.load(); }

// Only pauses the DHCP client: the instance keeps its address and the lease stays marked as bound
// until the link returns or the interface goes down.
int network_link_down_handler(void*) {
  {
    std::lock_guard<std::mutex> hold(net_lock);
    station_dhcp.running = false;
  }
  return CallLinkCallbacks(link_down_callbacks);
}

int network_link_up_handler(void*) {
  {
    std::lock_guard<std::mutex> hold(net_lock);
    // Without a DHCP client the station keeps the address it has.
    if (station_dhcp.exists) {
      // Reinitialised: the old lease is dropped and asked for again.
      station_dhcp.bound = false;
      station_dhcp.dns_server = 0;
      // The old address goes before the new attempt, so the interface has none until a lease is
      // offered. The callbacks run after this and see the new address if the bind worked at once.
      SetInstanceAddress(NetSlotOf(NET_INTERFACE_STATION), 0, ip_instances[0].netmask, 0);
      station_dhcp.running = true;
      DhcpTryBind();
    }
  }
  return CallLinkCallbacks(link_up_callbacks);
}

// Unlike a returning link, this keeps the old address in use until a new lease overwrites it. It
// reports success even when no client runs or no lease is offered.
int network_dhcp_force_renew() {
  std::lock_guard<std::mutex> hold(net_lock);
  if (station_dhcp.exists && station_dhcp.running) {
    station_dhcp.bound = false;
    DhcpTryBind();
  }
  return NET_RESULT_SUCCESS;
}

void ip_address_change_handler() {
  for (const auto& slot : address_change_callbacks) {
    if (slot.function != nullptr) slot.function(slot.argument);
  }
}

bool wiced_network_is_up(uint8_t interface) { return ip_up_flags[NetSlotOf(interface)].load() == 1; }

// 0 when the interface has no instance or no address yet.
uint32_t net_interface_ipv4_address(uint8_t interface) {
  std::lock_guard<std::mutex> hold(net_lock);
  return ip_instances[NetSlotOf(interface)].address;
}

uint32_t net_interface_netmask(uint8_t interface) {
  std::lock_guard<std::mutex> hold(net_lock);
  return ip_instances[NetSlotOf(interface)].netmask;
}

uint32_t net_interface_gateway(uint8_t interface) {
  std::lock_guard<std::mutex> hold(net_lock);
  return ip_instances[NetSlotOf(interface)].gateway;
}

void net_softap_ssid(char out[RADIO_SSID_MAX + 1]) {
  std::lock_guard<std::mutex> hold(net_lock);
  // Copies the whole buffer and not just the name, so out must have room for RADIO_SSID_MAX + 1
  // bytes. The text is empty until a soft AP has started.
  std::memcpy(out, softap_ssid_copy, sizeof softap_ssid_copy);
}

// Refuses address 0, and so any address that is not IPv4, as well as a full list. Duplicates are
// kept: a second interface coming up adds the public server again.
int dns_add_server(const net_address& server) {
  const uint32_t address = NetAddressToIpv4(server);
  std::lock_guard<std::mutex> hold(net_lock);
  if (address == 0 || dns_server_count >= DNS_SERVER_MAX) return NET_RESULT_ERROR;
  dns_servers[dns_server_count++] = address;
  return NET_RESULT_SUCCESS;
}

void dns_clear_servers() {
  std::lock_guard<std::mutex> hold(net_lock);
  // Only the count is reset; the old entries behind it are overwritten by later additions.
  dns_server_count = 0;
}

size_t dns_server_list(uint32_t out[DNS_SERVER_MAX]) {
  std::lock_guard<std::mutex> hold(net_lock);
  // Entries of out past the returned count are left untouched.
  for (size_t i = 0; i < dns_server_count; ++i) out[i] = dns_servers[i];
  return dns_server_count;
}
