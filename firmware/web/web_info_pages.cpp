// The pages that show the module's state (logo and name, demonstration
// text, main menu, GPIO pages, device settings) and the ones that end the
// site (OTA, WPS).
#include <cstdio>
#include <cstring>
#include <mutex>

#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/base/system_reboot.h"
#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "firmware/web/web_login.h"
#include "firmware/web/web_reply.h"
#include "firmware/web/web_server_thread.h"
#include "firmware/web/web_settings_pages.h"
#include "firmware/web/web_site.h"
#include "firmware/wifi/wps.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/radio/radio_wifi.h"
#include "platform/radio/radio_wps.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/board_pins.h"

namespace {

constexpr uint16_t kMext1DummyLogo = 101;
constexpr uint32_t kWpsLeaveSettleMs = 500;
constexpr size_t kWpsPinMax = 11;

// Guards s2web_text. Both users hold it just for a memory copy, never while writing to a stream.
std::mutex s2web_text_lock;
char s2web_text[WEB_S2WEB_TEXT_SIZE] = {};

// The two-digit row number of the GPIO and device-settings pages.
struct row_counter {
  // Counts rows as text, since the pages print it both as a script index and inside field names.
  // "09" is followed by "10", and "99" wraps to "00".
  char text[3] = {'0', '0', '\0'};
  void next() {
    if (++text[1] > '9') {
      text[1] = '0';
      text[0] = text[0] == '9' ? '0' : static_cast<char>(text[0] + 1);
    }
  }
};

// The strings are pasted into the markup as they stand. A size that isn't empty must begin with a
// space, because it follows the src attribute directly.
struct menu_entry {
  const char* image;
  const char* size;  // width and height, or empty
  const char* alt;
  const char* onclick;
  const char* text;
};
// An entry's position is its index in web_menu_mask, so reordering this table changes which
// entries a stored mask hides.
const menu_entry kMenu[] = {
    {"../images/scan_icon.png", "", "Scan icon", "conn_setting()", "S2W Setting & Scan Network"},
    {"../images/wps_icon.png", "", "WPS icon", "wps_pbc()", "WPS(Push button)"},
    {"../images/wps_icon.png", "", "WPS icon", "wps_pin()", "WPS(PIN)"},
    {"../images/over_the_air_logo.png", " width=\"150\" height=\"120\"", "OTA icon",
     "document.location.href='../s2web/ravio_ota.html'", "Change to OTA Mode"},
    {"../images/gpio_icon.png", " width=\"150\" height=\"120\"", "GPIO icon",
     "document.location.href='../s2web/gpio_control_main.html'", "GPIO Control"},
    {"../images/serial_setting_icon.png", " width=\"150\" height=\"120\"", "Serial Setting icon",
     "document.location.href='../s2web/serial_info_setting.html'", "Serial Setting"},
    {"../images/user_information_icon.png", " width=\"200\" height=\"120\"", "User Information Setting icon",
     "document.location.href='../s2web/change_user_info.html'", "User Information Setting"},
};
// web_s2web_main walks the mask and indexes kMenu with the same number, so the two must stay equal
// in length.
static_assert(sizeof kMenu / sizeof kMenu[0] == sizeof(app_config_record::web_menu_mask));

// Leaves the head element open: the pages add their title, scripts and styles before closing it.
constexpr char kPageFrameHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n";

// Supplies getElementsByClassName where the browser has none; the row scripts and the GPIO save
// script depend on it. The spaces put around both names make it match whole class names only.
constexpr char kClassFallback[] =
    "if (!document.getElementsByClassName) {\r\n"
    "  document.getElementsByClassName = function (name) {\r\n"
    "    var found = [], all = document.getElementsByTagName('*');\r\n"
    "    for (var i = 0; i < all.length; i++) {\r\n"
    "      if ((' ' + all[i].className + ' ').indexOf(' ' + name + ' ') >= 0) found.push(all[i]);\r\n"
    "    }\r\n"
    "    return found;\r\n"
    "  };\r\n"
    "}\r\n";

// The site's look: the shared style sheet and icon.
constexpr char kPageLinks[] =
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\r\n"
    "<link rel=\"icon\" type=\"image/vnd.microsoft.icon\" href=\"../images/favicon.ico\" />\r\n"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"../styles/buttons.css\" />\r\n"
    "<style type=\"text/css\">\r\n"
    "table.list_table { border-collapse: collapse; margin-left: auto; margin-right: auto; }\r\n"
    "table.list_table th { text-align: left; padding: 8px 14px; color: #4b5d70; border-bottom: 2px solid #d5dde6; }\r\n"
    "table.list_table td { padding: 6px 14px; border-bottom: 1px solid #e3e8ee; }\r\n"
    "</style>\r\n";

// Closes the head and opens the body and the "page" block, which write_back_button closes again; a
// page that uses one needs the other.
void write_frame_top(http_stream* stream, const char* sub_title) {
  WebWrite(stream,
           "</head>\r\n<body>\r\n"
           "<noscript><p class=\"notice\">Javascript is required for this page to work correctly.</p></noscript>\r\n"
           "<table class=\"site_header\"><tr><td id=\"logo_path\"></td><td id=\"title\"></td></tr></table>\r\n"
           "<script type=\"text/javascript\">\r\nCheckLogined();\r\n");
  // sub_title lands unescaped inside a script string, so it must hold no quote, backslash or line
  // break.
  WebPrintf(stream, "SetCustomLogoTitle(\"%s\");\r\n</script>\r\n<div class=\"page\">\r\n", sub_title);
}

// Ends the page's body block, then the back button and the page.
void write_back_button(http_stream* stream, const char* label, const char* target) {
  // Neither argument is escaped here. The label must already be HTML, such as "&lt;" for an arrow,
  // and the target sits in single quotes inside a double-quoted attribute.
  WebPrintf(stream,
            "</div>\r\n<div class=\"back\"><input type=\"button\" value=\"%s\" "
            "onclick=\"document.location.href='%s'\" /></div>\r\n",
            label, target);
}

constexpr char kPageEnd[] = "</body>\r\n</html>\r\n";

// One page of the GPIO family: the read-only page or the page that sets.
void write_gpio_page(http_stream* stream, bool settable) {
  app_config_record copy;
  {
    // The record is copied under its guard and the page is written from the copy, so a slow client
    // doesn't hold up other users of the record, and all rows show one state of it.
    record_guard hold;
    copy = g_app_config;
  }
  WebWrite(stream, kPageFrameHead);
  WebWrite(stream,
           "<title>Configuration</title>\r\n"
           "<script type=\"text/javascript\" src=\"../scripts/general_ajax_script.js\"></script>\r\n"
           "<script type=\"text/javascript\">\r\n");
  WebWrite(stream, kClassFallback);
  if (settable) {
    // Builds one item per row and closes the form with "^", for example "GPIO_5,OUTPUT,HIGH&^".
    // Modes and values are paired by index, so each row must have exactly one element of each
    // class. The pin label comes from the name that the row script gives the mode element.
    WebWrite(stream,
             "function save_settings() {\r\n"
             "  var modes = document.getElementsByClassName('gpio_mode');\r\n"
             "  var values = document.getElementsByClassName('gpio_value');\r\n"
             "  var form = '';\r\n"
             "  for (var i = 0; i < modes.length; i++) {\r\n"
             "    form += modes[i].name + ',' + modes[i].value + ',' + values[i].value + '&';\r\n"
             "  }\r\n"
             "  form += '^';\r\n"
             "  do_ajax('/gpio_config_save?' + form, 'gpio_config_res', 'Saving...', 0, 'Saving...', null,"
             " 'Saving failed', null);\r\n"
             "}\r\n");
  }
  WebWrite(stream, "</script>\r\n");
  WebWrite(stream, kPageLinks);
  write_frame_top(stream, "GPIO Control");
  WebWrite(stream, settable ? "<p class=\"step\">Step 2 : Set GPIO Status</p>\r\n"
                            : "<p class=\"step\">Step 2 : GPIO Status</p>\r\n");
  WebWrite(stream,
           "<form name=\"gpio_config_form\" id=\"gpio_config_form\" action=\"\">\r\n"
           "\t<table class=\"list_table\" style=\"margin-left:auto;margin-right:auto;\">\r\n\t\t<tbody>\r\n"
           "\t\t<tr><th>GPIO NUMBER</th><th>GPIO MODE</th><th>GPIO VALUE</th></tr>\r\n");
  row_counter counter;
  // Each inline script runs as soon as the browser reads it, so it must follow the element it
  // fills. By then the row's own element is the last of its class, and its index equals the row
  // number.
  for (const gpio_slot& slot : copy.gpio_slots) {
    WebWrite(stream, "\t\t<tr>\r\n\t\t\t<td class=\"label_id\"></td>\r\n\t\t\t<td>");
    WebWrite(stream, settable ? "<select class=\"gpio_mode\"><option value=\"INPUT\">INPUT</option>"
                                "<option value=\"OUTPUT\">OUTPUT</option></select>"
                              : "<input type=\"text\" class=\"gpio_mode\" readonly=\"readonly\" />");
    WebWrite(stream, "\r\n<script type=\"text/javascript\">\r\n/* <![CDATA[ */\r\n");
    // The number is printed with its leading zero, as in 08. Ordinary script mode accepts that,
    // but strict mode rejects such literals, so these scripts can't be switched to it.
    WebPrintf(stream, "var elem_num = %s", counter.text);
    WebPrintf(stream, ";\n var labelname = \"GPIO_%d", static_cast<int>(slot.pin));
    WebPrintf(stream, "\";\n var fieldname  = \"v%s", counter.text);
    WebWrite(stream, "\";\n var gpio_mode = \"");
    // A stored mode other than 0 or 1 leaves gpio_mode empty instead of showing a wrong direction.
    if (slot.is_output <= 1) WebWrite(stream, slot.is_output == 1 ? "OUTPUT" : "INPUT");
    WebWrite(stream,
             "\";\n"
             "document.getElementsByClassName('label_id')[elem_num].innerHTML = labelname;\r\n"
             "document.getElementsByClassName('gpio_mode')[elem_num].name = labelname;\r\n"
             "document.getElementsByClassName('gpio_mode')[elem_num].value = gpio_mode;\r\n"
             "/* ]]> */\r\n</script></td>\r\n\t\t\t<td>");
    WebWrite(stream, settable ? "<select class=\"gpio_value\" id=\"gpio_value\"><option value=\"HIGH\">HIGH</option>"
                                "<option value=\"LOW\">LOW</option></select>"
                              : "<input type=\"text\" class=\"gpio_value\" id=\"gpio_value\" readonly=\"readonly\" />");
    WebWrite(stream, "\r\n<script type=\"text/javascript\">\r\n/* <![CDATA[ */\r\nvar gpio_value = \"");
    // 2 stands for "no level known" and prints an empty value. An output shows the level stored in
    // the record, while an input is read from the pin at this moment. A stored output value above
    // 1 also prints nothing.
    uint32_t level = 2;
    if (slot.is_output == 1) level = slot.value;
    if (slot.is_output == 0) level = platform_pin_get(UserGpioToBoardIndex(static_cast<uint8_t>(slot.pin))) ? 1 : 0;
    if (level <= 1) WebWrite(stream, level == 1 ? "HIGH" : "LOW");
    // elem_num is still the one set by the row's mode script: both scripts share the page's global
    // variables, so the mode script has to come first.
    WebWrite(stream,
             "\";\n"
             "document.getElementsByClassName('gpio_value')[elem_num].value = gpio_value;\r\n"
             "/* ]]> */\r\n</script></td>\r\n\t\t</tr>\r\n");
    counter.next();
  }
  WebWrite(stream, "\t\t</tbody>\r\n\t</table>\r\n</form>\r\n");
  if (settable) {
    WebWrite(stream,
             "<div id=\"gpio_config_res\" class=\"reply\">"
             "<input type=\"button\" value=\"Save settings\" onclick=\"save_settings();\" /></div>\r\n");
  }
  write_back_button(stream, "&lt; Return to Step1", "../s2web/gpio_control_main.html");
  WebWrite(stream, kPageEnd);
}

}  // namespace

void WebSetS2webText(const char* text) {
  std::lock_guard<std::mutex> hold(s2web_text_lock);
  // Text that is too long is cut to the buffer size less one and always terminated. Passing it
  // through "%s" keeps percent signs in it from being read as formats.
  std::snprintf(s2web_text, sizeof s2web_text, "%s", text);
}

// Replies with a script that puts the logo path and device name into the browser's session
// storage, where scripts of other pages of the site can read them.
int web_get_custom_info(const char*, http_stream* stream, uint32_t) {
  const char* logo = "../images/ostrel_logo.png";
  const char* name = "Ravio800";
  {
    record_guard hold;
    // The dummy logo setting is tested first and so overrides the customer's variant; it also
    // blanks the name. Both pointers refer to string literals, so they stay valid after the guard
    // is released.
    if (g_app_config.mext1_values[0] == kMext1DummyLogo) {
      logo = "../images/dummy_logo.png";
      name = "";
    } else if (CustomerVariantOf(g_app_config.customer) == customer_variant::talmore) {
      logo = "../images/talmore_logo.png";
      name = "Pylox";
    }
  }
  WebPrintf(stream,
            "<script language=\"JavaScript\" type=\"text/javascript\">\r\n\t var logo_path   = '%s' \r\n"
            "\t var dev_name    = '%s' \r\n\t sessionStorage.setItem(\"logo_path\",logo_path)\r\n"
            "\t sessionStorage.setItem(\"dev_name\",dev_name)\r\n</script>",
            logo, name);
  return 0;
}

int web_content(const char*, http_stream* stream, uint32_t) {
  char text[WEB_S2WEB_TEXT_SIZE];
  {
    std::lock_guard<std::mutex> hold(s2web_text_lock);
    // Copies the whole buffer, terminator included, so the lock is free again before anything goes
    // to the stream.
    std::memcpy(text, s2web_text, sizeof text);
  }
  WebWrite(stream, "<p>");
  // The host's text is shown as text, never as markup.
  WebWriteHtmlEscaped(stream, text, strnlen(text, sizeof text));
  WebWrite(stream, "<br /></p>\r\n");
  return 0;
}

int web_s2web_main(const char*, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  // The mask is a plain character array with no terminator of its own, so it is handled by size
  // and never as a string.
  char mask[sizeof(app_config_record::web_menu_mask)];
  {
    record_guard hold;
    std::memcpy(mask, g_app_config.web_menu_mask, sizeof mask);
  }
  for (size_t i = 0; i < sizeof mask; ++i) {
    // Only the character '0' hides an entry; any other byte, even a zero byte, shows it. With the
    // mask "1001111" both WPS entries disappear and the other five remain.
    if (mask[i] == '0') continue;
    const menu_entry& entry = kMenu[i];
    // The image and its caption are separate elements, so the same action is given to each, and
    // entry.onclick is passed twice to match the format.
    WebPrintf(stream,
              "<img src=\"%s\"%s style=\"vertical-align:middle\" alt=\"%s\"%sonclick=\"%s\"/><p onclick=\"%s\">%s</p>",
              entry.image, entry.size, entry.alt, i == 0 ? " " : "  ", entry.onclick, entry.onclick, entry.text);
  }
  return 0;
}

int web_gpio_control_get(const char*, http_stream* stream, uint32_t) {
  if (WebRequireLogin(stream)) write_gpio_page(stream, false);
  return 0;
}

int web_gpio_control_set(const char*, http_stream* stream, uint32_t) {
  if (WebRequireLogin(stream)) write_gpio_page(stream, true);
  return 0;
}

// Lists the site's configuration entries with the values in the stored section, not those in
// g_app_config, so a change that hasn't been stored doesn't show here.
int web_device_settings(const char*, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  WebWrite(stream, kPageFrameHead);
  WebWrite(stream,
           "<!-- This page is not used in the module's application. -->\r\n"
           "<title>Rorozodi WICED Device Config</title>\r\n"
           "<script type=\"text/javascript\" src=\"../scripts/general_ajax_script.js\"></script>\r\n"
           "<script type=\"text/javascript\">\r\n");
  WebWrite(stream, kClassFallback);
  WebWrite(stream,
           "function save_settings() {\r\n"
           "  var form = document.forms['settings_form'], text = '';\r\n"
           "  for (var i = 0; i < form.elements.length; i++) {\r\n"
           "    if (form.elements[i].name) text += form.elements[i].name + '=' + form.elements[i].value + '&';\r\n"
           "  }\r\n"
           "  do_ajax('/config_save?' + text, 'config_res', 'Saving...', 0, 'Saving...', null, 'Saving failed',"
           " null);\r\n"
           "}\r\n</script>\r\n");
  WebWrite(stream, kPageLinks);
  WebWrite(stream,
           "</head>\r\n<body>\r\n<div class=\"page\">\r\n<p class=\"step\">Application Settings</p>\r\n"
           "<form name=\"settings_form\" id=\"settings_form\" action=\"\">\r\n"
           "<table class=\"list_table\" style=\"margin-left:auto;margin-right:auto;\">\r\n");
  // A copy of the stored section, taken under the store's lock.
  app_config_record stored_copy;
  // When the read fails, the section counts as all zeros: numbers show 0 and texts are empty,
  // rather than whatever was on the stack.
  if (dct_read_app_section(&stored_copy, sizeof stored_copy) != 0) std::memset(&stored_copy, 0, sizeof stored_copy);
  const auto* stored = reinterpret_cast<const uint8_t*>(&stored_copy);
  row_counter counter;
  const config_entry* entries = web_site_entries();
  // The table ends at the entry with a null name. Without a table the page has no rows.
  for (const config_entry* entry = entries; entry && entry->name; ++entry) {
    // Any type value above CONFIG_ENTRY_U32 counts as unknown, so a type added after it needs this
    // test changed as well.
    const bool known = entry->type <= CONFIG_ENTRY_U32;
    if (!known) {
      WebWrite(stream, "error");
    } else {
      WebPrintf(stream,
                "<tr><td class=\"setting_label\"></td><td><input type=\"%s\" class=\"setting_value\" /></td></tr>\r\n"
                "<script type=\"text/javascript\">\r\n/* <![CDATA[ */\r\n",
                entry->type == CONFIG_ENTRY_TEXT ? "text" : "number");
    }
    WebPrintf(stream, "var elem_num = %s;\n var labelname = \"", counter.text);
    // The name is placed inside a quoted script string, hence the script escaping rather than the
    // HTML one.
    WebWriteScriptString(stream, entry->name, std::strlen(entry->name));
    WebPrintf(stream, "\";\n var fieldname  = \"v%s\";\n var fieldvalue = \"", counter.text);
    // The offset is tested first so that the subtraction can't wrap, and comparing the size with
    // the remainder avoids a sum that could overflow. An entry that fails the test keeps its row,
    // with an empty value.
    const bool inside = entry->offset < DCT_APP_SECTION_SIZE && entry->size <= DCT_APP_SECTION_SIZE - entry->offset;
    if (inside && entry->type == CONFIG_ENTRY_TEXT) {
      const auto* text = reinterpret_cast<const char*>(stored + entry->offset);
      // A text may fill its whole field without a terminator, so the entry's size bounds the
      // search for its end.
      WebWriteScriptString(stream, text, strnlen(text, entry->size));
    } else if (inside && known) {
      uint32_t value = 0;
      // Narrow numbers are copied into the first bytes of a zeroed 32-bit value, which gives the
      // right number on a little-endian processor: the two bytes 0x50, 0x00 print as 80. The
      // smaller of type width and entry size is copied, so the bytes of a neighbouring entry stay
      // out.
      const size_t width = entry->type == CONFIG_ENTRY_U8 ? 1 : entry->type == CONFIG_ENTRY_U16 ? 2 : 4;
      std::memcpy(&value, stored + entry->offset, width <= entry->size ? width : entry->size);
      WebPrintf(stream, "%u", value);
    }
    WebWrite(stream,
             "\";\n"
             "document.getElementsByClassName('setting_label')[elem_num].innerHTML = labelname;\r\n"
             "document.getElementsByClassName('setting_value')[elem_num].name = fieldname;\r\n"
             "document.getElementsByClassName('setting_value')[elem_num].value = fieldvalue;\r\n"
             "/* ]]> */\r\n</script>\r\n");
    counter.next();
  }
  WebWrite(stream,
           "</table>\r\n<div id=\"config_res\" class=\"reply\">"
           "<input type=\"button\" value=\"Save settings\" onclick=\"save_settings();\" /></div>\r\n</form>\r\n"
           "</div>\r\n<div class=\"back\"><input type=\"button\" value=\"Wi-Fi Setup &gt;\" "
           "onclick=\"document.location.href='join.html'\" /></div>\r\n");
  WebWrite(stream, kPageEnd);
  return 0;
}

// Announces the change to OTA mode and the network name to reconnect to, and has the page call
// Start_OTA(). The bootloader call itself is in web_ota_go.
int web_get_info_ota(const char*, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  radio_mac mac{};
  wifi_get_mac_address(&mac);
  char name[32];
  // Ten characters of prefix and twelve hex digits make 22, plus the terminator, which fits the 32
  // bytes.
  std::snprintf(name, sizeof name, "RAVIO_OTA_%02X%02X%02X%02X%02X%02X", mac.octet[0], mac.octet[1], mac.octet[2],
                mac.octet[3], mac.octet[4], mac.octet[5]);
  bool variant;
  {
    record_guard hold;
    variant = CustomerVariantOf(g_app_config.customer) == customer_variant::braxvelin;
  }
  WebWrite(stream,
           "<table style=\"margin-left:auto;margin-right:auto;\">\r\n"
           "\t<script laguage=\"JavaScript\" type=\"text/javascript\">\r\n\t\tStart_OTA();\r\n\t</script>\r\n"
           "\t<tr>\r\n\t\t<td style=\"color:#ff0000;font:bold 12px/100% Verdana, Arial, Helvetica, sans-serif\">");
  WebPrintf(stream,
            variant ? "WLAN Interface will be restart. Web Server stopped. Reconnect to %s\r\n"
                    : "Ravio800 will be restart. Web Server stopped. Reconnect to %s\r\n",
            name);
  WebWrite(stream, "\t\t\r\n\t\t</td>\r\n\t</tr>\r\n</table>\r\n");
  return 1;
}

int web_ota_go(const char*, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  // Whatever is already in the stream has to be pushed out before the bootloader call.
  http_stream_flush(stream);
  bootloader_start_ota();
  return 1;
}

// The form is checked completely before the network is left, so a rejected PIN changes nothing.
// From LeaveNetworkStoppingWebServer on, the steps run through to the reboot request, and nothing
// is written to the stream.
int web_wps_go(const char* form, http_stream* stream, uint32_t) {
  if (!WebRequireLogin(stream)) return 0;
  char pin[kWpsPinMax + 1] = {};
  uint8_t mode = WPS_PUSH_BUTTON_MODE;
  // Without a "pin=" that is followed by something, the push-button mode set above stays.
  if (std::strlen(form) > 4 && std::strncmp(form, "pin=", 4) == 0) {
    const char* digits = form + 4;
    // The PIN ends at "&", at a line feed or at the end of the form: "pin=12345670&x" gives eight
    // digits and PIN mode.
    const size_t length = std::strcspn(digits, "&\n");
    if (length > kWpsPinMax) {
      // No PIN of this length exists; the module stays as it is.
      PrintError("web_wps_go : PIN too long");
      return 0;
    }
    // pin starts zeroed and is one byte longer than the longest PIN, so the copy is terminated
    // without a further step.
    std::memcpy(pin, digits, length);
    // "pin=&" passes the length test above yet holds no digits; it is treated as push button.
    if (length > 0) mode = WPS_PIN_MODE;
  }
  // Must come before WpsJoin, which starts only once the network is left and the pause is over.
  LeaveNetworkStoppingWebServer();
  rtos_delay_ms(kWpsLeaveSettleMs);
  const int result = WpsJoin(mode, pin);
  if (result != 0) PrintError("Request WPS Fail, Status : %d", result);
  // Reached whether the join succeeded or not. A failure is only reported, and the reboot brings
  // the module back up after its network was left.
  RequestSystemReboot();
  return 0;
}
