// The Wi-Fi link: the link-up and link-down callbacks the network layer
// calls, and the clean-up when a link ends.
#pragma once
#include <atomic>
#include <cstdint>

// 1 from the link-up event until the link-down callback (the button thread
// checks the link only while it is 1).
extern std::atomic<uint8_t> link_up_flag;
// Cleared by "+WJOIN"; set by the Wi-Fi Direct start.
uint8_t WifiDirectStarted();
void SetWifiDirectStarted(uint8_t started);
// 1 while the configuration web server runs.
extern std::atomic<uint8_t> web_server_running;
// The power-save state of "+MWIFIPS=", which a leave switches off.
extern std::atomic<uint8_t> wifi_ps_mode;
extern std::atomic<uint8_t> wifi_ps_delay;

// Registered with the network layer. The link-up callback runs after every
// IP start (caller's thread) and after a link return (networking worker).
void wifi_link_up_callback();
void wifi_link_down_callback();

// The common clean-up: sockets closed, data mode left, LEDs dark; then, as
// asked, the interface taken down and the link-down event printed. 0.
int KVLink_Disassociate(uint8_t take_down, uint8_t notify, uint8_t interface);

// Leaves whichever runs: the station (also while its link is lost for the
// moment), else the soft AP, else the config AP; power save ends. 0.
int WifiLeaveLink();

// What the link-down callback has stopped first while the web server runs;
// the application registers it at start.
void SetLinkDownHook(void (*stop_web_server)());

// 1 when the station link or the soft-AP link is up.
uint8_t IsWifiLinkUp();
