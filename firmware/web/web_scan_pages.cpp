// The scan lists: the head is written, a scan runs and the networking worker
// writes one row per network into the reply while the page waits, then the
// tail follows. Rows that come after the wait gave up are dropped.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "firmware/config/config_record.h"
#include "firmware/web/web_login.h"
#include "firmware/web/web_reply.h"
#include "firmware/web/web_settings_pages.h"
#include "firmware/wifi/wifi_management.h"
#include "firmware/wifi/wifi_scan.h"
#include "platform/rtos/kit_rtos.h"

namespace {

// Must stay below WEB_SERVER_STOP_WAIT_MS (30000), since a stop of the site waits for a page that
// is still in here.
constexpr uint32_t kScanWaitMs = 15000;

// Shared by the page and the scan; the last of the two to let go frees it,
// and the stream is taken away before the page's reply ends.
struct web_scan_context {
  // Guards stream, row and references; options is filled before the scan starts and only read
  // afterwards.
  std::mutex lock;
  http_stream* stream = nullptr;  // null once the page stopped waiting
  rtos_semaphore_t done;
  uint32_t row = 0;
  uint8_t options[3] = {};
  int references = 2;
};

// The count drops under the lock, but the delete waits until the guard is gone, because the mutex
// is a member of the object being freed. The caller must not hold the lock, nor touch context
// afterwards.
void release(web_scan_context* context) {
  bool last;
  {
    std::lock_guard<std::mutex> hold(context->lock);
    last = --context->references == 0;
  }
  if (!last) return;
  rtos_semaphore_deinit(&context->done);
  delete context;
}

// The steps are -85 and below, -84 to -55, -54 to -40, and -39 upwards. filtered_out uses the same
// edges for "Good" and "Excellent", so change them together.
const char* signal_text(int16_t rssi) {
  if (rssi < -84) return "Very Poor";
  if (rssi <= -55) return "Poor";
  if (rssi <= -40) return "Good";
  return "Excellent";
}

// Display text only: the row's script hands the raw number, not this name, to do_conn.
const char* security_text(uint32_t security) {
  switch (security) {
    case 0: return "OPEN";
    case 1: return "WEP_PSK";
    case 0x8001: return "WEP_SHARED";
    case 0x200002: return "WPA_TKIP";
    case 0x200004: return "WPA_AES";
    case 0x400004: return "WPA2_AES";
    case 0x400002: return "WPA2_TKIP";
    case 0x400006: return "WPA2_MIXED";
    case 0x10000000: return "WPS_OPEN";
    case 0x10000004: return "WPS_SECURE";
    default: return "UNKNOWN";
  }
}

// True drops the network. options[0] at 0 hides empty names, options[1] at 1 hides names with a
// byte outside 0x20-0x7F, and options[2] from 1 to 3 sets a signal floor; other values there set
// none.
bool filtered_out(const uint8_t options[3], const radio_bss_info& info) {
  const uint8_t length = info.ssid.length <= RADIO_SSID_MAX ? info.ssid.length : RADIO_SSID_MAX;
  if (options[0] == 0 && length == 0) return true;
  if (options[1] == 1) {
    for (uint8_t i = 0; i < length; ++i) {
      if (info.ssid.value[i] < 0x20 || info.ssid.value[i] > 0x7F) return true;
    }
  }
  const int16_t minimum[] = {-69, -54, -39};
  // With options[2] at 2 the floor is -54: a network at -55 is dropped, one at -54 stays. The
  // range test comes first, so the index stays within 0 to 2.
  return options[2] >= 1 && options[2] <= 3 && info.signal_strength < minimum[options[2] - 1];
}

// row must equal the number of rows already in this reply, as the script finds its cells by that
// index among elements of the same class. The script sits in the row's last cell, so the cells it
// fills already exist when it runs.
void write_row(http_stream* stream, uint32_t row, const radio_bss_info& info) {
  const uint8_t length = info.ssid.length <= RADIO_SSID_MAX ? info.ssid.length : RADIO_SSID_MAX;
  WebWrite(stream,
           "          <tr>\r\n"
           "            <td><input type=\"button\" value=\"Join\" class=\"joinbtn\" /></td>\r\n"
           "            <td class=\"SSIDtd\"></td>\r\n"
           "            <td class=\"SECtd\"><div></div></td>\r\n"
           "            <td class=\"BSSIDtd\"><div></div></td>\r\n"
           "            <td class=\"RSSItd\"><div></div>\r\n"
           "<script type=\"text/javascript\">\r\n/* <![CDATA[ */\r\n");
  WebPrintf(stream, "var elem_num = %d", static_cast<int>(row));
  WebWrite(stream, ";\n var SSID = \"");
  WebWriteScriptString(stream, info.ssid.value, length);
  WebPrintf(stream, "\";\n var RSSIstr  = \"%s", signal_text(info.signal_strength));
  WebPrintf(stream, "\";\n var SEC = %u", info.security);
  WebPrintf(stream, ";\n var SECstr = \"%s", security_text(info.security));
  WebPrintf(stream, "\";\n var CH  = %u", info.channel);
  WebPrintf(stream, ";\n var BSSID  = \"%02X%02X%02X%02X%02X%02X", info.bssid.octet[0], info.bssid.octet[1],
            info.bssid.octet[2], info.bssid.octet[3], info.bssid.octet[4], info.bssid.octet[5]);
  // SSID, SEC and the others are page globals that the next row's script overwrites; the
  // function's parameters keep this row's values for its button.
  WebWrite(stream,
           "\";\n"
           "(function (ssid, sec, ch, bssid) {\r\n"
           "  document.getElementsByClassName('joinbtn')[elem_num].onclick =\r\n"
           "      function () { do_conn(ssid, sec, ch, bssid); };\r\n"
           "})(SSID, SEC, CH, BSSID);\r\n"
           "document.getElementsByClassName('SSIDtd')[elem_num].textContent = shown_name(SSID);\r\n"
           "document.getElementsByClassName('SECtd')[elem_num].firstChild.textContent = SECstr;\r\n"
           "document.getElementsByClassName('BSSIDtd')[elem_num].firstChild.textContent = BSSID;\r\n"
           "document.getElementsByClassName('RSSItd')[elem_num].firstChild.textContent = RSSIstr;\r\n"
           "/* ]]> */\r\n</script>\r\n"
           "            </td>\r\n          </tr>\r\n");
}

// The scan's callback: a call with scan_complete 1 carries no row and gives up the scan's
// reference, so context must not be used after it.
void web_scan_result_row(wlan_scan_result* result, void* user_data) {
  auto* context = static_cast<web_scan_context*>(user_data);
  const bool complete = result->scan_complete == 1;
  {
    std::lock_guard<std::mutex> hold(context->lock);
    if (!complete && context->stream && !filtered_out(context->options, result->result.info)) {
      // The number advances only for rows really written, so filtered networks leave no gap in the
      // page's indexes.
      write_row(context->stream, context->row++, result->result.info);
    }
  }
  // result is freed on every path, which is why complete was read out beforehand.
  wlan_scan_result_free(result);
  if (complete) {
    // Set before the release, which may free the semaphore along with the context.
    rtos_semaphore_set(&context->done);
    release(context);
  }
}

void write_scan_list(http_stream* stream, bool variant) {
  // On the heap, because a scan that outlasts the wait still calls back with this pointer after
  // the function has returned.
  auto* context = new web_scan_context;
  if (rtos_semaphore_init(&context->done) != RTOS_SUCCESS) {
    // Deleted directly: release() would deinit a semaphore that was never set up.
    delete context;
    return;
  }
  {
    record_guard hold;
    std::memcpy(context->options, g_app_config.webs_options, sizeof context->options);
  }
  WebWrite(stream,
           "<form name=\"scan_form\" action=\"\">\r\n"
           "  <table style=\"margin-left:auto;margin-right:auto;\">\r\n"
           "    <tr>\r\n"
           "      <td style=\"vertical-align:top\">\r\n"
           "        <input type=\"button\" value=\"Rescan\" onclick=\"location.reload();\" />\r\n");
  if (!variant) {
    WebWrite(stream,
             "        <!-- <p>Password: <input type=\"password\" name=\"password\" /></p>\r\n"
             "        <p>Choose a network and press Join.</p> -->\r\n");
  }
  WebWrite(stream,
           "      </td>\r\n"
           "      <td>\r\n"
           "        <table class=\"scan_list\">\r\n"
           "          <tr><th>Network Name</th><th>Security</th><th>BSSID</th><th>Signal</th></tr>\r\n");
  {
    // Rows go straight into the reply; the stream is ours again once taken back.
    std::lock_guard<std::mutex> hold(context->lock);
    // Handed over only once the table head is written, so no row can land in front of it.
    context->stream = stream;
  }
  if (wlan_scan_networks(web_scan_result_row, context) == 0) {
    // The end of the scan and a timeout go on alike: the rows written so far stay and the table is
    // closed.
    rtos_semaphore_get(&context->done, kScanWaitMs);
  } else {
    std::lock_guard<std::mutex> hold(context->lock);
    // Takes the count from 2 to 1, so the release at the end frees the context.
    --context->references;  // no end call will come
  }
  {
    std::lock_guard<std::mutex> hold(context->lock);
    // Taking the lock waits for a row in progress to finish; from here the tail cannot mix with
    // rows.
    context->stream = nullptr;
  }
  WebWrite(stream, "        </table>\r\n      </td>\r\n    </tr>\r\n  </table>\r\n</form>");
  release(context);
}

}  // namespace

int web_scan_results(const char*, http_stream* stream, uint32_t) {
  if (WebRequireLogin(stream)) write_scan_list(stream, false);
  return 0;
}

int web_scan_results_bx(const char*, http_stream* stream, uint32_t) {
  if (WebRequireLogin(stream)) write_scan_list(stream, true);
  return 0;
}
