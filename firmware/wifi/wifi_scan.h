// The Wi-Fi scan of "+WSCAN" and the security-type scan of "+WJOIN": the
// driver hands each result to a callback on its own thread, the callback keeps
// it in a small ring, and the scanning thread takes the results from there.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/radio/radio_types.h"
#include "platform/rtos/kit_rtos.h"

// One ring entry: the 53 bytes the driver writes, then bytes of its own.
struct scan_result_entry {
  radio_scan_result result;
  uint8_t further[4];
};
static_assert(sizeof(scan_result_entry) == 57);
static_assert(offsetof(scan_result_entry, result) == 0);

// The channel the callback writes into the next entry when the scan ends.
constexpr uint8_t SCAN_END_CHANNEL = 255;
constexpr uint16_t SCAN_RING_ENTRIES = 10;
constexpr size_t SCAN_SEEN_BSSIDS = 50;

constexpr uint32_t SCAN_DWELL_DEFAULT_MS = 70;
constexpr uint32_t SCAN_DWELL_MIN_MS = 50;
constexpr uint32_t SCAN_DWELL_MAX_MS = 1000;
constexpr uint32_t SCAN_CHANNEL_MAX = 14;

// One scan's shared state. The scanning thread and the driver's end call each
// hold a reference; whoever lets go last frees it, so a callback that comes
// late never writes into freed memory.
struct scan_workspace {
  rtos_semaphore_t results;  // results not yet taken
  rtos_semaphore_t space;    // ring entries the driver may still fill
  uint16_t producer = 0;     // entry the driver fills next
  uint16_t consumer = 0;     // entry the scanning thread takes next
  scan_result_entry ring[SCAN_RING_ENTRIES] = {};
  radio_mac seen[SCAN_SEEN_BSSIDS] = {};  // BSSIDs already kept in this scan
  uint32_t seen_count = 0;
  radio_scan_result* slot = nullptr;  // where the driver writes next
  std::atomic<bool> closing{false};   // the scanning thread has stopped taking
  std::atomic<int> references{2};
};

// A zeroed workspace whose slot points at the first ring entry; null when
// memory or a semaphore could not be had.
scan_workspace* ScanWorkspaceCreate();
// The next entry in arrival order, copied out so that its ring place goes
// back to the driver at once; the end entry has channel SCAN_END_CHANNEL.
// false when the scan went silent or the wait was ended from outside.
bool ScanWorkspaceTake(scan_workspace* workspace, scan_result_entry* entry);
// Lets go of the workspace. A scan that has not ended is stopped first; once
// the driver has confirmed that, its end call will not come either.
void ScanWorkspaceFinish(scan_workspace* workspace, bool ended);

// The driver's result callback; a null slot ends the scan.
void ScanResultHandler(radio_scan_result** slot, void* workspace);

// Lists the networks heard, each access point once, as the results come.
// ssid and bssid may be null; channel 0 means all. 0 after a complete list,
// 1 when the driver refused the scan or it did not end.
int ScanAndPrint(const radio_ssid* ssid, const radio_mac* bssid, const uint16_t* channel, uint32_t dwell_ms);

// The security value of the last infrastructure result for this SSID, or
// RADIO_SECURITY_UNKNOWN when none came, the scan failed, or the value found
// has no name that "+WSEC=" would take back.
uint32_t scan_wifi_and_get_sectype(const radio_ssid* ssid);

// The text "+WJOIN" hands to "+WSEC=" after a type scan: "0,<type name>,<key>",
// the stored key given back in the form "+WSEC=" takes (a 64-byte key as its
// 128 hexadecimal digits). false when the type has no name.
constexpr size_t SCANNED_SECURITY_ARGS_SIZE = 2 + 9 + 1 + 128 + 1;
bool MakeScannedSecurityArgs(uint32_t security, const uint8_t* key, uint8_t key_length, char* out, size_t out_size);

// Names of the scan list (not those of "+WSEC=").
const char* ScanSecurityName(uint32_t security);
