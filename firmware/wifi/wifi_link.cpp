// "+WJOIN", "+WLEAVE" and what the application does when a link comes up or
// goes away.
#include "firmware/wifi/wifi_link.h"

#include <cstdio>
#include <cstring>

#include "firmware/base/board.h"
#include "firmware/base/command_events.h"
#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/config/config_record.h"
#include "firmware/config/wifi_config_section.h"
#include "firmware/net/network_layer.h"
#include "firmware/serial/status_notify.h"
#include "firmware/sockets/socket_table.h"
#include "firmware/wifi/wifi_management.h"
#include "firmware/wifi/wifi_scan.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/radio/radio_wifi.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/board_pins.h"

std::atomic<uint8_t> link_up_flag{0};
std::atomic<uint8_t> web_server_running{0};

namespace {

std::atomic<uint8_t> wifi_direct_started{0};

constexpr uint32_t ADDRESS_WAITS = 150;
constexpr uint32_t ADDRESS_WAIT_STEP_MS = 100;

// The link LEDs are lit while driven low.
void SetLed(uint8_t pin, bool lit) { platform_pin_set(pin, !lit); }

std::atomic<void (*)()> link_down_hook{nullptr};

// Steps shared by the link-down callback and the clean-up: no socket, no
// data mode, both LEDs dark.
void DropLinkState() {
  CloseAllSockets();
  ResetDataModeState();
  SetLed(GPIO_LED_2, false);
  SetLed(GPIO_LED_1, false);
}

}  // namespace

uint8_t WifiDirectStarted() { return wifi_direct_started.load(); }
void SetWifiDirectStarted(uint8_t started) { wifi_direct_started.store(started); }

void wifi_link_up_callback() {
  for (uint32_t wait = 0; wait < ADDRESS_WAITS; ++wait) {
    uint32_t address;
    if (wifi_link_ready(NET_INTERFACE_STATION) == 0) {
      address = net_interface_ipv4_address(NET_INTERFACE_STATION);
    } else if (wifi_link_ready(NET_INTERFACE_SOFTAP) == 0) {
      address = net_interface_ipv4_address(NET_INTERFACE_SOFTAP);
    } else {
      PrintError("wifi_link_up_callback : wait ip address error");
      break;
    }
    if (address != 0) break;
    rtos_delay_ms(ADDRESS_WAIT_STEP_MS);
    PrintDebug(".");
  }
  KVS2w_StatusNotify(EVENT_LINK_UP);
  SetLed(GPIO_LED_1, true);
  PostCommandEvent(CMD_EVENT_LINK_UP, 0);
  link_up_flag.store(1);
}

void wifi_link_down_callback() {
  const auto before_clean_up = link_down_hook.load();
  if (web_server_running.load() == 1 && before_clean_up != nullptr) before_clean_up();
  DropLinkState();
  KVS2w_StatusNotify(EVENT_LINK_DOWN);
  link_up_flag.store(0);
}

void SetLinkDownHook(void (*stop_web_server)()) { link_down_hook.store(stop_web_server); }

int KVLink_Disassociate(uint8_t take_down, uint8_t notify, uint8_t interface) {
  DropLinkState();
  if (take_down != 0 && net_down(interface) != 0) PrintReply("KVLink_Disassociate : error");
  if (notify != 0) KVS2w_StatusNotify(EVENT_LINK_DOWN);
  return 0;
}

uint8_t IsWifiLinkUp() {
  return wifi_link_ready(NET_INTERFACE_STATION) == 0 || wifi_link_ready(NET_INTERFACE_SOFTAP) == 0 ? 1 : 0;
}

std::atomic<uint8_t> wifi_ps_mode{0};
std::atomic<uint8_t> wifi_ps_delay{0};

namespace {

// An interface counts as up while its link is ready or its IP is up (a
// station whose link is lost for the moment still has to be left).
bool LinkOrIpUp(uint8_t interface) { return wifi_link_ready(interface) == 0 || wiced_network_is_up(interface); }

// The interface a leave ends, station first; false when none runs.
bool InterfaceToLeave(uint8_t* interface) {
  if (LinkOrIpUp(NET_INTERFACE_STATION)) {
    PrintError("Disassociation : Station Mode");
    *interface = NET_INTERFACE_STATION;
  } else if (LinkOrIpUp(NET_INTERFACE_SOFTAP)) {
    PrintError("Stop AP : AP Mode");
    *interface = NET_INTERFACE_SOFTAP;
  } else if (LinkOrIpUp(NET_INTERFACE_CONFIG_AP)) {
    PrintError("Stop AP : Config AP Mode");
    *interface = NET_INTERFACE_CONFIG_AP;
  } else {
    PrintError("Nothing is run");
    return false;
  }
  return true;
}

}  // namespace

int WifiLeaveLink() {
  uint8_t interface = 0;
  if (InterfaceToLeave(&interface)) KVLink_Disassociate(1, 1, interface);
  wifi_ps_mode.store(0);
  wifi_ps_delay.store(0);
  return 0;
}
