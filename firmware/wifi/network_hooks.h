// Hands the network layer what it asks of Wi-Fi and the sockets: joins, AP
// start and stop, leaving, the link-up follow-up and the open-socket check.
#pragma once

void RegisterNetworkHooks();
