// The Wi-Fi management module: driver start, joins over the stored access
// points, the link events and the re-join after a failed key handshake.
#include "firmware/wifi/wifi_management.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/config/config_record.h"
#include "firmware/config/wifi_config_section.h"
#include "firmware/net/network_layer.h"
#include "firmware/serial/host_link.h"
#include "firmware/serial/status_notify.h"
#include "firmware/wifi/network_hooks.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/net/address_text.h"
#include "platform/radio/radio_wifi.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/system.h"

std::atomic<uint8_t> wlan_link_up{0};
std::atomic<uint32_t> joined_security{RADIO_SECURITY_UNKNOWN};

namespace {

std::atomic<uint8_t> wlan_initialised{0};

constexpr uint8_t PROGRESS_TEXTS_ON = '1';
constexpr size_t PROGRESS_FORMAT_INDEX = 9;
constexpr uint8_t PMK_KEY_LENGTH = 64;

std::mutex joined_ssid_lock;
char joined_ssid[RADIO_SSID_MAX + 1] = "";
// Set by a join, cleared by a leave: a re-join that was posted before the
// application left must not bring the station back.
std::atomic<bool> station_wanted{false};

rtos_timer_t wlan_handshake_timer;
rtos_semaphore_t wlan_scan_semaphore;

const uint32_t link_events[] = {RADIO_EVENT_LINK, RADIO_EVENT_DEAUTHENTICATED, RADIO_EVENT_ROAM,
                                RADIO_EVENT_KEY_HANDSHAKE, RADIO_EVENT_LIST_END};

void SetJoinedSsid(const char* text) {
  std::lock_guard<std::mutex> hold(joined_ssid_lock);
  std::snprintf(joined_ssid, sizeof joined_ssid, "%s", text);
}

// The entry's SSID as text: its length of characters, never past the field.
void StoredSsidText(const wifi_stored_ap& entry, char out[RADIO_SSID_MAX + 1]) {
  const size_t length = std::min<size_t>(entry.ssid_length, RADIO_SSID_MAX);
  std::memcpy(out, entry.ssid, length);
  out[length] = '\0';
}

// An entry names a network when its SSID length fits the field; 0 is an
// empty entry and anything longer is erased or damaged store, never joined.
bool IsUsableEntry(const wifi_stored_ap& entry) {
  return entry.ssid_length != 0 && entry.ssid_length <= RADIO_SSID_MAX;
}

bool IsWep(uint32_t security) { return security == RADIO_SECURITY_WEP_OPEN || security == RADIO_SECURITY_WEP_SHARED; }

bool IsZero(const uint8_t* bytes, size_t size) {
  return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// Specific join when the entry names its access point, falling back to the
// SSID; the key length never reaches past the key field.
bool JoinEntry(const wifi_stored_ap& entry) {
  const uint8_t key_length = std::min<uint8_t>(entry.key_length, sizeof entry.key);
  const auto* key = reinterpret_cast<const uint8_t*>(entry.key);
  if (!IsZero(entry.bssid, sizeof entry.bssid) && entry.channel != 0) {
    radio_ap_details details;
    static_assert(sizeof details <= sizeof entry);
    std::memcpy(&details, &entry, sizeof details);
    details.info.ssid.length = std::min<uint8_t>(details.info.ssid.length, RADIO_SSID_MAX);
    if (wifi_join_specific(&details, key, key_length) == 0) return true;
  }
  radio_ssid ssid{};
  ssid.length = std::min<uint8_t>(entry.ssid_length, RADIO_SSID_MAX);
  std::memcpy(ssid.value, entry.ssid, ssid.length);
  return wifi_join(&ssid, entry.security, key, key_length) == 0;
}

bool ProgressTextsOn() { return g_app_config.event_format[PROGRESS_FORMAT_INDEX] == PROGRESS_TEXTS_ON; }

bool ReadStoredAps(wifi_config_section* section) { return dct_read_wifi_config_section(section) == 0; }

// The station link is usable: the network layer hears it once.
void MakeLinkUsable() {
  if (wlan_link_up.load() != 0) return;
  network_link_flag_set();
  rtos_send_async_event(&WICED_NETWORKING_WORKER_THREAD, network_link_up_handler, nullptr);
  wlan_link_up.store(1);
}

void MarkLinkLost() {
  if (wlan_link_up.load() != 1) return;
  network_link_flag_clear();
  rtos_thread_wake(rtos_worker_thread_record(&WICED_NETWORKING_WORKER_THREAD));
  rtos_send_async_event(&WICED_NETWORKING_WORKER_THREAD, network_link_down_handler, nullptr);
  wlan_link_up.store(0);
}

int PostRejoin() { return rtos_send_async_event(&WICED_NETWORKING_WORKER_THREAD, wlan_rejoin, nullptr); }

// After a re-join with a passphrase the entry keeps the PSK, so later joins
// skip the derivation.
void StorePmk(uint32_t index, const wifi_stored_ap& entry) {
  if (entry.key_length == PMK_KEY_LENGTH) return;
  wifi_stored_ap copy = entry;
  char pmk[PMK_KEY_LENGTH];
  if (wifi_get_pmk(entry.key, std::min<uint8_t>(entry.key_length, sizeof entry.key), pmk) != 0) return;
  std::memcpy(copy.key, pmk, PMK_KEY_LENGTH);
  copy.key_length = PMK_KEY_LENGTH;
  if (SaveStoredAp(index, copy) != CONFIG_STORE_OK) PrintDebug("Failed to write ap list to DCT: \r\n");
}

// --- Web scan ---------------------------------------------------------------

struct web_scan_state {
  std::unique_ptr<radio_mac[]> bssids;  // WLAN_SCAN_BSSID_SLOTS, slot 0 all zero
  uint32_t count = 0;                   // slots used after slot 0
  // Beacons wait here for their probe response; sent at the end if none came.
  std::vector<std::unique_ptr<wlan_scan_result>> held;
  std::unique_ptr<wlan_scan_result> current;
  wlan_scan_callback_t callback = nullptr;
  void* user_data = nullptr;
};
web_scan_state web_scan;

std::unique_ptr<wlan_scan_result> NewScanRecord() {
  std::unique_ptr<wlan_scan_result> record(new (std::nothrow) wlan_scan_result{});
  if (record == nullptr) return nullptr;
  record->callback = web_scan.callback;
  record->user_data = web_scan.user_data;
  return record;
}

// The callback owns the record from here on and frees it with
// wlan_scan_result_free.
int DeliverScanRecord(void* argument) {
  auto* record = static_cast<wlan_scan_result*>(argument);
  record->callback(record, record->user_data);
  return 0;
}

void PostScanRecord(std::unique_ptr<wlan_scan_result> record) {
  if (rtos_send_async_event(&WICED_NETWORKING_WORKER_THREAD, DeliverScanRecord, record.get()) == RTOS_SUCCESS) {
    record.release();
  }
}

bool SameBssid(const wlan_scan_result& record, const radio_mac& bssid) {
  return std::memcmp(record.result.info.bssid.octet, bssid.octet, sizeof bssid.octet) == 0;
}

bool BssidDelivered(const radio_mac& bssid) {
  for (uint32_t i = 0; i <= web_scan.count; ++i) {
    if (std::memcmp(web_scan.bssids[i].octet, bssid.octet, sizeof bssid.octet) == 0) return true;
  }
  return false;
}

// Drops the held beacon of bssid, if any.
void DropHeld(const radio_mac& bssid) {
  std::erase_if(web_scan.held, [&](const std::unique_ptr<wlan_scan_result>& held) { return SameBssid(*held, bssid); });
}

bool IsHeld(const radio_mac& bssid) {
  return std::any_of(web_scan.held.begin(), web_scan.held.end(),
                     [&](const std::unique_ptr<wlan_scan_result>& held) { return SameBssid(*held, bssid); });
}

void ClearResult(wlan_scan_result* record) { record->result = radio_scan_result{}; }

void NextScanRecord(radio_scan_result** slot) {
  web_scan.current = NewScanRecord();
  *slot = web_scan.current != nullptr ? &web_scan.current->result : nullptr;
}

void FinishWebScan() {
  // Newest first, as the held beacons were always sent.
  for (auto held = web_scan.held.rbegin(); held != web_scan.held.rend(); ++held) PostScanRecord(std::move(*held));
  // The caller always hears the end, even when a record ran short earlier.
  std::unique_ptr<wlan_scan_result> last = web_scan.current != nullptr ? std::move(web_scan.current) : NewScanRecord();
  if (last != nullptr) {
    ClearResult(last.get());
    last->scan_complete = 1;
    PostScanRecord(std::move(last));
  }
  web_scan = web_scan_state{};
  rtos_semaphore_set(&wlan_scan_semaphore);
}

void wlan_scan_result_handler(radio_scan_result** slot, void*) {
  if (slot == nullptr) {
    FinishWebScan();
    return;
  }
  wlan_scan_result* record = web_scan.current.get();
  if (*slot == nullptr || record == nullptr) return;
  const radio_mac bssid = record->result.info.bssid;
  if (BssidDelivered(bssid)) {
    ClearResult(record);  // the driver fills the same record again
    return;
  }
  if (record->result.flags == RADIO_SCAN_FLAG_PROBE_RESPONSE) {
    if (web_scan.count + 1 >= WLAN_SCAN_BSSID_SLOTS) {
      ClearResult(record);  // no room to remember it: dropped, never written past the list
      return;
    }
    DropHeld(bssid);
    web_scan.bssids[++web_scan.count] = bssid;
    PostScanRecord(std::move(web_scan.current));
  } else {
    if (IsHeld(bssid)) {
      ClearResult(record);
      return;
    }
    web_scan.held.push_back(std::move(web_scan.current));
  }
  NextScanRecord(slot);
}

constexpr uint32_t WATCHDOG_REPORT_SETTLE_MS = 10;

}  // namespace

void wlan_joined_ssid(char out[RADIO_SSID_MAX + 1]) {
  std::lock_guard<std::mutex> hold(joined_ssid_lock);
  std::memcpy(out, joined_ssid, sizeof joined_ssid);
}

int platform_start_report() {
  PrintDebug("\r\nPlatform BCMUSI11 initialised\r\n");
  if (platform_reset_cause_get() != RESET_CAUSE_WATCHDOG) return 0;
  PrintError("Watchdog reset occurred previously.");
  KVS2w_StatusNotify(EVENT_RESET);
  rtos_delay_ms(WATCHDOG_REPORT_SETTLE_MS);
  platform_reset(RESET_CAUSE_SOFTWARE);
}

int wlan_init() {
  if (wlan_initialised.load() == 1) return 0;
  int result = platform_start_report();
  if (result == 0) result = rtos_start_system_workers();
  if (result == 0) result = net_init();
  if (result != 0) return result;
  RegisterNetworkHooks();

  wifi_config_section section;
  const bool have_section = dct_read_wifi_config_section(&section) == 0;
  PrintDebug("Starting Wiced v2.4.0\r\n");
  // The driver brings the chip up: its control pins set up afresh, the sleep
  // clock running, then power on and out of reset.
  init_wifi_control_pins();
  start_wifi_sleep_clock();
  set_wifi_power_line(1);
  set_wifi_reset_line(0);
  wifi_management_init(have_section ? section.country_code : 0, nullptr);
  // A blank store keeps the radio's own MAC.
  if (have_section && !IsZero(section.mac_address, sizeof section.mac_address) &&
      !std::all_of(section.mac_address, section.mac_address + 6, [](uint8_t b) { return b == 0xFF; })) {
    radio_mac stored;
    std::memcpy(stored.octet, section.mac_address, sizeof stored.octet);
    if (wifi_set_mac_address(&stored) != 0) PrintError("wlan_init : stored MAC refused");
  }
  PrintDebug("WWD SDIO interface initialised\r\n");
  radio_mac mac{};
  wifi_get_mac_address(&mac);
  char mac_text[MAC_TEXT_SIZE];
  PrintDebug("WLAN MAC Address : %s\r\n", mac_to_text(mac_text, mac.octet));

  if (wlan_scan_semaphore.impl == nullptr) {
    result = rtos_semaphore_init(&wlan_scan_semaphore);
    if (result != RTOS_SUCCESS) return result;
    rtos_semaphore_set(&wlan_scan_semaphore);
  }
  if (wlan_handshake_timer.impl == nullptr) {
    rtos_timer_init(&wlan_handshake_timer, WLAN_HANDSHAKE_TIMEOUT_MS, wlan_handshake_timer_expired, nullptr);
  }
  wlan_initialised.store(1);
  return 0;
}

int wlan_join_stored_aps() {
  int tries = WLAN_JOIN_PASSES;
  for (;;) {
    uint8_t byte = 0;
    uint32_t received = 0;
    uart_receive_bytes(HOST_UART, &byte, 1, 1, &received);
    if (received == 1 && byte == HOST_BYTE_ESC) {
      PrintError("Stopped Joining by <ESC>");
      return -1;
    }
    wifi_config_section section;
    if (ReadStoredAps(&section)) {
      for (uint32_t index = 0; index < STORED_AP_COUNT; ++index) {
        const wifi_stored_ap& entry = section.stored_aps[index];
        if (!IsUsableEntry(entry)) continue;
        char ssid[RADIO_SSID_MAX + 1];
        StoredSsidText(entry, ssid);
        if (ProgressTextsOn()) PrintInfo("Joining : %s\r\n", ssid);
        const bool joined = JoinEntry(entry);
        if (IsWep(entry.security)) --tries;
        if (joined) {
          SetJoinedSsid(ssid);
          if (ProgressTextsOn()) PrintInfo("Successfully joined : %s\r\n", ssid);
          wlan_link_up.store(1);
          joined_security.store(entry.security);
          station_wanted.store(true);
          wifi_set_event_handler(link_events, wlan_link_event_handler, nullptr);
          return 0;
        }
        if (ProgressTextsOn()) PrintInfo("Failed to join: %s\r\n", ssid);
      }
    }
    if (--tries <= 0) return -1;
  }
}

void wlan_leave() {
  station_wanted.store(false);
  wifi_set_event_handler(nullptr, nullptr, nullptr);
  // A handshake still awaited must not re-join a network the host left.
  rtos_timer_stop(&wlan_handshake_timer);
  wifi_leave();
  SetJoinedSsid("");
  wlan_link_up.store(0);
}

int wlan_start_ap(const char* ssid, uint32_t security, const char* key, uint8_t channel) {
  radio_ssid record{};
  record.length = static_cast<uint8_t>(strnlen(ssid, RADIO_SSID_MAX));
  std::memcpy(record.value, ssid, record.length);
  const auto key_length = static_cast<uint8_t>(strnlen(key, RADIO_KEY_MAX));
  return wifi_start_ap(&record, security, reinterpret_cast<const uint8_t*>(key), key_length, channel);
}

int wlan_stop_ap() { return wifi_stop_ap(); }

void* wlan_link_event_handler(const radio_event_header* header, const uint8_t*, void* user_data) {
  if (header->interface != RADIO_INTERFACE_STATION) return user_data;
  switch (header->event_type) {
    case RADIO_EVENT_LINK:
      if ((header->flags & RADIO_EVENT_FLAG_LINK) == 0) {
        MarkLinkLost();
        break;
      }
      switch (joined_security.load()) {
        case RADIO_SECURITY_OPEN:
        case RADIO_SECURITY_WEP_OPEN:
        case RADIO_SECURITY_WEP_SHARED:
        case 0x10000000u:
        case 0x10000004u: MakeLinkUsable(); break;
        case RADIO_SECURITY_WPA_TKIP:
        case RADIO_SECURITY_WPA2_TKIP:
        case RADIO_SECURITY_WPA2_AES:
        case RADIO_SECURITY_WPA2_MIXED:
          rtos_timer_start(&wlan_handshake_timer);  // the handshake's result decides
          break;
        default: break;  // the handshake event decides
      }
      break;
    case RADIO_EVENT_DEAUTHENTICATED: MarkLinkLost(); break;
    case RADIO_EVENT_ROAM:
      if (header->status == 0 && wlan_link_up.load() == 1) network_dhcp_force_renew();
      break;
    case RADIO_EVENT_KEY_HANDSHAKE:
      rtos_timer_stop(&wlan_handshake_timer);
      if (header->status == RADIO_HANDSHAKE_COMPLETE) {
        MakeLinkUsable();
      } else if (header->status != RADIO_HANDSHAKE_STARTED && header->status != RADIO_HANDSHAKE_GROUP_KEY) {
        PostRejoin();
      }
      break;
    default: break;
  }
  return user_data;
}

void wlan_handshake_timer_expired(void*) {
  rtos_timer_stop(&wlan_handshake_timer);
  PostRejoin();
}

int wlan_rejoin(void*) {
  if (!station_wanted.load()) return -1;
  wifi_set_event_handler(nullptr, nullptr, nullptr);
  wifi_leave();
  SetJoinedSsid("");
  // A link the host was told about is reported lost before it comes back,
  // so the host never sees two Link-Ups in a row nor a silent drop.
  if (wlan_link_up.exchange(0) == 1) {
    network_link_flag_clear();
    network_link_down_handler(nullptr);
  }
  for (uint32_t pass = 0; pass < WLAN_JOIN_PASSES; ++pass) {
    wifi_config_section section;
    if (!ReadStoredAps(&section)) continue;
    for (uint32_t index = 0; index < STORED_AP_COUNT; ++index) {
      const wifi_stored_ap& entry = section.stored_aps[index];
      if (!IsUsableEntry(entry)) continue;
      if (!station_wanted.load()) return -1;
      if (!JoinEntry(entry)) continue;
      char ssid[RADIO_SSID_MAX + 1];
      StoredSsidText(entry, ssid);
      joined_security.store(entry.security);
      SetJoinedSsid(ssid);
      wifi_set_event_handler(link_events, wlan_link_event_handler, nullptr);
      StorePmk(index, entry);
      MakeLinkUsable();
      return 0;
    }
  }
  return -1;
}

int wlan_scan_networks(wlan_scan_callback_t callback, void* user_data) {
  // A scan already running keeps its semaphore; nothing is given back that
  // was not taken, so two web scans never overlap.
  const int taken = rtos_semaphore_get(&wlan_scan_semaphore, WLAN_HANDSHAKE_TIMEOUT_MS);
  if (taken != RTOS_SUCCESS) return taken;
  web_scan = web_scan_state{};
  web_scan.bssids.reset(new (std::nothrow) radio_mac[WLAN_SCAN_BSSID_SLOTS]{});
  if (web_scan.bssids == nullptr) {
    rtos_semaphore_set(&wlan_scan_semaphore);
    return -1;
  }
  web_scan.callback = callback;
  web_scan.user_data = user_data;
  web_scan.current = NewScanRecord();
  if (web_scan.current == nullptr) {
    web_scan = web_scan_state{};
    rtos_semaphore_set(&wlan_scan_semaphore);
    return -1;
  }
  static radio_scan_result* slot;
  slot = &web_scan.current->result;
  static const uint16_t all_channels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0};
  const radio_scan_extended_params params{5, 70, 150, 1};
  if (wifi_scan(RADIO_SCAN_ACTIVE, RADIO_BSS_ANY, nullptr, nullptr, all_channels, &params, wlan_scan_result_handler,
                &slot, nullptr) != 0) {
    web_scan = web_scan_state{};
    rtos_semaphore_set(&wlan_scan_semaphore);
    return -1;
  }
  return 0;
}

void wlan_scan_result_free(wlan_scan_result* record) { std::unique_ptr<wlan_scan_result> owned(record); }
