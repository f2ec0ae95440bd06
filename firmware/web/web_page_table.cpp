// The site's 60 URLs in their fixed order: 39 static files and 21 page
// generators. The static files' bytes come from the page resources built
// into the firmware.
#include <cstring>

#include "firmware/web/web_login.h"
#include "firmware/web/web_settings_pages.h"
#include "firmware/web/web_site.h"

#if __has_include("firmware/web/web_resources.h")
#include "firmware/web/web_resources.h"
// Set only when the resource header exists. Without it the table still compiles, and the static
// rows keep null bytes and length 0.
#define RAVIO_WEB_RESOURCES 1
#endif

namespace {

constexpr char kHtml[] = "text/html";
constexpr char kPng[] = "image/png";

// One line of the source list below, from which built_table makes the row that is handed out.
struct page_spec {
  const char* url;
  const char* mime;
  web_generator_t generator;  // null: a static file
};

// The generator pointer alone decides a page's kind, not the look of its URL: "/scan_results.html"
// is generated although it ends like a file. For a static page the URL is also the key of the
// resource lookup, so both spellings have to agree.
const page_spec kPages[] = {
    {"/", kHtml, nullptr},
    {"/s2web/s2w_main.html", kHtml, nullptr},
    {"/s2web_main", kHtml, web_s2web_main},
    {"/config/device_settings.html", kHtml, web_device_settings},
    {"/config/join.html", kHtml, nullptr},
    {"/config/scan_page_outer.html", kHtml, nullptr},
    {"/connect", kHtml, web_connect},
    {"/scan_results.html", kHtml, web_scan_results},
    {"/config_save", kHtml, web_config_save},
    {"/scripts/general_ajax_script.js", "application/javascript", nullptr},
    {"/scripts/wpad.dat", "application/x-ns-proxy-autoconfig", nullptr},
    {"/images/wps_icon.png", kPng, nullptr},
    {"/images/scan_icon.png", kPng, nullptr},
    {"/images/favicon.ico", "image/vnd.microsoft.icon", nullptr},
    {"/styles/buttons.css", "text/css", nullptr},
    {"/images/over_the_air_logo.png", "image/gif", nullptr},
    {"/images/ostrel_logo.png", kPng, nullptr},
    {"/images/s2web_logo.png", kPng, nullptr},
    {"/images/gpio_icon.png", kPng, nullptr},
    {"/images/serial_setting_icon.png", kPng, nullptr},
    {"/images/user_information_icon.png", kPng, nullptr},
    {"/s2web/ravio_ota.html", kHtml, nullptr},
    {"/ota_go", kHtml, web_ota_go},
    {"/get_info_ota", kHtml, web_get_info_ota},
    {"/s2web/wps_pbc.html", kHtml, nullptr},
    {"/s2web/wps_pin.html", kHtml, nullptr},
    {"/wps_go", kHtml, web_wps_go},
    {"/s2web/demo.html", kHtml, nullptr},
    {"/content.html", kHtml, web_content},
    {"/s2wconfig", kHtml, web_s2wconfig},
    {"/s2web/conn_setting.html", kHtml, nullptr},
    {"/s2wconfig_ap", kHtml, web_s2wconfig_ap},
    {"/s2web/conn_setting_apmode.html", kHtml, nullptr},
    {"/s2w_reset", kHtml, web_s2w_reset},
    {"/s2web/gpio_control_main.html", kHtml, nullptr},
    {"/s2web/gpio_control_set.html", kHtml, web_gpio_control_set},
    {"/s2web/gpio_control_get.html", kHtml, web_gpio_control_get},
    {"/gpio_config_save", kHtml, web_gpio_config_save},
    {"/s2wlogin", kHtml, web_s2wlogin},
    {"/s2web/conn_setting_station.html", kHtml, nullptr},
    {"/s2wconfig_station", kHtml, web_s2wconfig_station},
    {"/s2web/conn_setting_wps.html", kHtml, nullptr},
    {"/s2web/serial_info_setting.html", kHtml, nullptr},
    {"/s2w_serial_setting", kHtml, web_s2w_serial_setting},
    {"/s2web/change_user_info.html", kHtml, nullptr},
    {"/s2w_user_info_setting", kHtml, web_s2w_user_info_setting},
    {"/s2web/set_wifi_key.html", kHtml, nullptr},
    {"/customWeb/Braxvelin/image/BraxvelinLogo.jpg", "image/jpg", nullptr},
    {"/customWeb/Braxvelin/conn_setting_apmode_BX.html", kHtml, nullptr},
    {"/customWeb/Braxvelin/conn_setting_BX.html", kHtml, nullptr},
    {"/customWeb/Braxvelin/conn_setting_station_BX.html", kHtml, nullptr},
    {"/customWeb/Braxvelin/main_BX.html", kHtml, nullptr},
    {"/customWeb/Braxvelin/ota_BX.html", kHtml, nullptr},
    {"/customWeb/Braxvelin/scan_page_outer_BX.html", kHtml, nullptr},
    {"/scan_results_bx.html", kHtml, web_scan_results_bx},
    {"/customWeb/Braxvelin/user_info_BX.html", kHtml, nullptr},
    {"/customWeb/Braxvelin/set_wifi_key_BX.html", kHtml, nullptr},
    {"/images/talmore_logo.png", kPng, nullptr},
    {"/images/dummy_logo.png", kPng, nullptr},
    {"/get_custom_info", kHtml, web_get_custom_info},
};
// The array takes its size from its entries, so adding or removing one without changing
// WEB_PAGE_COUNT stops the build. Otherwise the loop in built_table could run past the end or
// leave pages out.
static_assert(sizeof kPages / sizeof kPages[0] == WEB_PAGE_COUNT);

// Turns the list into rows once, in the same order, so a page's index is the same in both. The
// constructor doesn't fill the extra last row, which keeps its initial value behind the pages.
struct built_table {
  web_page_row rows[WEB_PAGE_COUNT + 1] = {};
  built_table() {
    for (size_t i = 0; i < WEB_PAGE_COUNT; ++i) {
      web_page_row& row = rows[i];
      row.url = kPages[i].url;
      row.mime = kPages[i].mime;
      // For example "/s2wlogin" becomes a generator row holding web_s2wlogin. Its length is 0
      // because the size of a generated reply isn't known here.
      if (kPages[i].generator) {
        row.kind = WEB_ROW_GENERATOR;
        row.data.generator = kPages[i].generator;
        row.length = 0;
        continue;
      }
      // The kind tells which member of data was set, so a reader has to check it before using
      // either one.
      row.kind = WEB_ROW_STATIC;
      // Null and 0 are set before the lookup, so a page whose resource isn't found still has a
      // defined row, which a reader can tell by its null bytes.
      row.data.bytes = nullptr;
      row.length = 0;
#ifdef RAVIO_WEB_RESOURCES
      // The row points at the resource's own data and makes no copy, so that data must outlive the
      // table.
      if (const WebResource* resource = FindWebResource(kPages[i].url)) {
        row.data.bytes = resource->data;
        row.length = static_cast<uint32_t>(resource->size);
      }
#endif
    }
  }
};

}  // namespace

const web_page_row* web_page_table() {
  // Built on the first call, and C++ lets only one thread do it while others wait. Later calls
  // skip the lookups and return the same rows, which stay valid until the program ends.
  static const built_table table;
  return table.rows;
}
