/*
 * Fills one constant table of Wi-Fi and socket functions, in the field order of net_wifi_hooks,
 * and passes its address to the network layer.
 */
#include "firmware/wifi/network_hooks.h"

#include "firmware/net/network_layer.h"
#include "firmware/sockets/socket_table.h"
#include "firmware/wifi/wifi_link.h"
#include "firmware/wifi/wifi_management.h"

namespace {

constexpr net_wifi_hooks NETWORK_HOOKS{wlan_join_stored_aps,  wlan_leave,    wlan_start_ap, wlan_stop_ap,
                                       wifi_link_up_callback, AnySocketInUse};

}  // namespace

void RegisterNetworkHooks() { net_set_wifi_hooks(&NETWORK_HOOKS); }
