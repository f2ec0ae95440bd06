// "+WSCAN" and the security-type scan: one heap workspace per scan, a ring
// of ten results between the driver's thread and the scanning thread.
#include "firmware/wifi/wifi_scan.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "platform/net/address_text.h"
#include "platform/radio/radio_wifi.h"

namespace {

constexpr int32_t SCAN_PROBES_PER_CHANNEL = 5;
constexpr int32_t SCAN_PASSIVE_DWELL_MS = 150;
constexpr int32_t SCAN_HOME_CHANNEL_MS = 1;
constexpr uint8_t SCAN_BAND_5GHZ = 0;
constexpr uint32_t KBPS_PER_MBPS = 1000;

// The driver delivers a channel's results at the end of its dwell, so the
// gap between two results is at most one dwell; beyond this the scan is
// taken as lost rather than waited for without end.
constexpr uint32_t SCAN_SILENCE_LIMIT_MS = 10000;
// How long the driver's thread waits for the scanning thread to free a ring
// entry (the host may be slow to take the lines) before it drops a result.
constexpr uint32_t SCAN_SPACE_WAIT_MS = 5000;

void DestroyWorkspace(scan_workspace* workspace) {
  rtos_semaphore_deinit(&workspace->results);
  rtos_semaphore_deinit(&workspace->space);
  delete workspace;
}

void ReleaseWorkspace(scan_workspace* workspace) {
  if (workspace->references.fetch_sub(1) == 1) DestroyWorkspace(workspace);
}

bool AlreadySeen(const scan_workspace& workspace, const radio_mac& bssid) {
  for (uint32_t i = 0; i < workspace.seen_count; ++i) {
    if (std::memcmp(workspace.seen[i].octet, bssid.octet, sizeof bssid.octet) == 0) return true;
  }
  return false;
}

int StartScan(scan_workspace* workspace, const radio_ssid* ssid, const radio_mac* bssid, const uint16_t* channels,
              uint32_t dwell_ms) {
  const radio_scan_extended_params params{SCAN_PROBES_PER_CHANNEL, static_cast<int32_t>(dwell_ms),
                                          SCAN_PASSIVE_DWELL_MS, SCAN_HOME_CHANNEL_MS};
  return wifi_scan(RADIO_SCAN_ACTIVE, RADIO_BSS_ANY, ssid, bssid, channels, &params, ScanResultHandler,
                   &workspace->slot, workspace);
}

bool ShortScanLines() { return PrintSinkSet(); }

void PrintScanHeader() {
  if (ShortScanLines()) {
    PrintReply("Index/SSID/RSSI(-dBm)/Security/Channel\r\n");
  } else {
    PrintReply("Index/SSID/BSSID/RSSI(-dBm)/MaxDataRate(Mbps)/Security/RadioBand(GHz)/Channel\r\n");
  }
}

const char* BssTypeName(uint8_t bss_type) {
  switch (bss_type) {
    case RADIO_BSS_INFRASTRUCTURE: return "Infra";
    case RADIO_BSS_ADHOC: return "Adhoc";
    default: return "Unknown";
  }
}

void PrintScanLine(int line, const radio_bss_info& info) {
  PrintReply("%03d/", line);
  // By its length: a 32-character SSID has no NUL, and an SSID may hold one.
  const size_t length = info.ssid.length <= RADIO_SSID_MAX ? info.ssid.length : RADIO_SSID_MAX;
  for (size_t i = 0; i < length; ++i) PrintReply("%c", info.ssid.value[i]);
  if (ShortScanLines()) {
    PrintReply("/%d", info.signal_strength);
    PrintReply("/%s", ScanSecurityName(info.security));
    PrintReply("/%d\r\n", info.channel);
    return;
  }
  char bssid_text[MAC_TEXT_SIZE];
  PrintReply("/%s", mac_to_text(bssid_text, info.bssid.octet));
  PrintReply("/%d", info.signal_strength);
  PrintReply("/%.1f", static_cast<double>(static_cast<float>(info.max_data_rate) / KBPS_PER_MBPS));
  PrintReply("/%s", BssTypeName(info.bss_type));
  PrintReply("/%s", ScanSecurityName(info.security));
  PrintReply("/%s", info.band == SCAN_BAND_5GHZ ? "5" : "2.4");
  PrintReply("/%d\r\n", info.channel);
}

}  // namespace

scan_workspace* ScanWorkspaceCreate() {
  auto* workspace = new (std::nothrow) scan_workspace;
  if (workspace == nullptr) return nullptr;
  if (rtos_semaphore_init(&workspace->results) != RTOS_SUCCESS ||
      rtos_semaphore_init(&workspace->space) != RTOS_SUCCESS) {
    DestroyWorkspace(workspace);
    return nullptr;
  }
  // One entry is always the driver's to fill; the others may wait to be taken.
  for (uint16_t i = 0; i + 1 < SCAN_RING_ENTRIES; ++i) rtos_semaphore_set(&workspace->space);
  workspace->slot = &workspace->ring[0].result;
  return workspace;
}

bool ScanWorkspaceTake(scan_workspace* workspace, scan_result_entry* entry) {
  if (rtos_semaphore_get(&workspace->results, SCAN_SILENCE_LIMIT_MS) != RTOS_SUCCESS) return false;
  *entry = workspace->ring[workspace->consumer];
  if (entry->result.info.channel == SCAN_END_CHANNEL) return true;
  workspace->consumer = static_cast<uint16_t>((workspace->consumer + 1) % SCAN_RING_ENTRIES);
  rtos_semaphore_set(&workspace->space);
  return true;
}

void ScanWorkspaceFinish(scan_workspace* workspace, bool ended) {
  if (!ended) {
    workspace->closing.store(true);
    rtos_semaphore_set(&workspace->space);  // a callback waiting for room gives up
    if (wifi_scan_abort() == RADIO_SUCCESS) ReleaseWorkspace(workspace);
  }
  ReleaseWorkspace(workspace);
}

const char* ScanSecurityName(uint32_t security) {
  switch (security) {
    case RADIO_SECURITY_OPEN: return "Open";
    case RADIO_SECURITY_WEP_OPEN: return "WEP";
    case RADIO_SECURITY_WPA_TKIP: return "WPA";
    case RADIO_SECURITY_WPA2_AES: return "WPA2";
    case RADIO_SECURITY_WPA2_MIXED: return "WPA2-Mixed";
    default: return "Unknown";
  }
}

void ScanResultHandler(radio_scan_result** slot, void* user_data) {
  auto* workspace = static_cast<scan_workspace*>(user_data);
  if (slot == nullptr) {
    workspace->ring[workspace->producer].result.info.channel = SCAN_END_CHANNEL;
    rtos_semaphore_set(&workspace->results);
    ReleaseWorkspace(workspace);
    return;
  }
  if (workspace->closing.load()) return;
  const radio_mac bssid = workspace->ring[workspace->producer].result.info.bssid;
  // Heard before in this scan: the driver fills the same entry again.
  if (AlreadySeen(*workspace, bssid)) return;
  // The next entry must not be one that still waits to be taken.
  if (rtos_semaphore_get(&workspace->space, SCAN_SPACE_WAIT_MS) != RTOS_SUCCESS || workspace->closing.load()) {
    return;
  }
  // Past the list's room the result is still passed on, only no longer
  // recognised when heard again.
  if (workspace->seen_count < SCAN_SEEN_BSSIDS) workspace->seen[workspace->seen_count++] = bssid;
  workspace->producer = static_cast<uint16_t>((workspace->producer + 1) % SCAN_RING_ENTRIES);
  *slot = &workspace->ring[workspace->producer].result;
  rtos_semaphore_set(&workspace->results);
}

namespace {

// A workspace with its scan started, or null after "Error starting scan".
scan_workspace* BeginScan(const radio_ssid* ssid, const radio_mac* bssid, const uint16_t* channels, uint32_t dwell_ms) {
  scan_workspace* workspace = ScanWorkspaceCreate();
  if (workspace != nullptr && StartScan(workspace, ssid, bssid, channels, dwell_ms) == RADIO_SUCCESS) return workspace;
  PrintError("Error starting scan\r\n");
  if (workspace != nullptr) DestroyWorkspace(workspace);
  return nullptr;
}

// Hands every result to visit in arrival order; true when the end came.
template <typename Visit>
bool TakeUntilEnd(scan_workspace* workspace, Visit visit) {
  scan_result_entry entry;
  while (ScanWorkspaceTake(workspace, &entry)) {
    if (entry.result.info.channel == SCAN_END_CHANNEL) return true;
    visit(entry.result.info);
  }
  return false;
}

}  // namespace

int ScanAndPrint(const radio_ssid* ssid, const radio_mac* bssid, const uint16_t* channel, uint32_t dwell_ms) {
  const uint16_t channel_filter = channel != nullptr ? *channel : 0;
  const uint16_t channels[2] = {channel_filter, 0};
  scan_workspace* workspace = BeginScan(ssid, bssid, channels, dwell_ms);
  if (workspace == nullptr) return RESULT_ERROR;
  PrintScanHeader();
  int line = 1;
  const bool ended = TakeUntilEnd(workspace, [&](const radio_bss_info& info) {
    if (channel_filter != 0 && channel_filter != info.channel) return;
    if (bssid != nullptr && std::memcmp(bssid->octet, info.bssid.octet, sizeof bssid->octet) != 0) return;
    PrintScanLine(line++, info);
  });
  ScanWorkspaceFinish(workspace, ended);
  return ended ? RESULT_OK : RESULT_ERROR;
}

uint32_t scan_wifi_and_get_sectype(const radio_ssid* ssid) {
  scan_workspace* workspace = BeginScan(ssid, nullptr, nullptr, SCAN_DWELL_DEFAULT_MS);
  if (workspace == nullptr) return RADIO_SECURITY_UNKNOWN;
  uint32_t answer = RADIO_SECURITY_UNKNOWN;
  const bool ended = TakeUntilEnd(workspace, [&](const radio_bss_info& info) {
    if (info.bss_type == RADIO_BSS_INFRASTRUCTURE && info.security != RADIO_SECURITY_UNKNOWN) {
      answer = info.security;
    }
  });
  ScanWorkspaceFinish(workspace, ended);
  // A value without a name could only be stored back as "type unknown",
  // which would send the next join scanning again.
  char name[SECURITY_NAME_SIZE];
  if (*SecurityTypeToName(name, answer) == '\0') return RADIO_SECURITY_UNKNOWN;
  return answer;
}

bool MakeScannedSecurityArgs(uint32_t security, const uint8_t* key, uint8_t key_length, char* out, size_t out_size) {
  char name[SECURITY_NAME_SIZE];
  if (*SecurityTypeToName(name, security) == '\0' || out_size < SCANNED_SECURITY_ARGS_SIZE) return false;
  const size_t length = key_length <= RADIO_KEY_MAX ? key_length : RADIO_KEY_MAX;
  int written = std::snprintf(out, out_size, "0,%s,", name);
  if (written < 0) return false;
  char* key_text = out + written;
  if (length == RADIO_KEY_MAX) {
    // A 64-byte key was given as 128 hexadecimal digits; its bytes may be
    // anything, so only that form reaches "+WSEC=" intact.
    for (size_t i = 0; i < length; ++i) std::snprintf(key_text + 2 * i, 3, "%02x", key[i]);
    return true;
  }
  // A type still to be found was stored with a passphrase; as text it ends
  // at its first NUL.
  size_t text_length = 0;
  while (text_length < length && key[text_length] != 0) ++text_length;
  if (text_length > 0) std::memcpy(key_text, key, text_length);
  key_text[text_length] = '\0';
  return true;
}
