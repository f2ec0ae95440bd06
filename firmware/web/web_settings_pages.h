// Page generators of the login and settings pages. Each takes the form text,
// writes its reply fragment into the stream and returns 0 (other results are
// stated); every one but "/s2wlogin" first checks the login token.
#pragma once
#include <cstdint>

#include "platform/net/http_server.h"

int web_s2w_user_info_setting(const char* form, http_stream* stream, uint32_t argument);
int web_s2w_serial_setting(const char* form, http_stream* stream, uint32_t argument);
int web_s2wconfig_station(const char* form, http_stream* stream, uint32_t argument);
int web_s2wconfig(const char* form, http_stream* stream, uint32_t argument);
int web_s2wconfig_ap(const char* form, http_stream* stream, uint32_t argument);
int web_gpio_config_save(const char* form, http_stream* stream, uint32_t argument);
int web_config_save(const char* form, http_stream* stream, uint32_t argument);
// -1 (a bad item) or 2 (a WEP key digit pair that is not hexadecimal) with
// nothing saved and no reply; otherwise the restart is requested.
int web_connect(const char* form, http_stream* stream, uint32_t argument);
int web_s2w_reset(const char* form, http_stream* stream, uint32_t argument);

// Information, scan, GPIO, OTA and WPS pages.
int web_get_custom_info(const char* form, http_stream* stream, uint32_t argument);
int web_content(const char* form, http_stream* stream, uint32_t argument);
int web_s2web_main(const char* form, http_stream* stream, uint32_t argument);
int web_scan_results(const char* form, http_stream* stream, uint32_t argument);
int web_scan_results_bx(const char* form, http_stream* stream, uint32_t argument);
int web_gpio_control_get(const char* form, http_stream* stream, uint32_t argument);
int web_gpio_control_set(const char* form, http_stream* stream, uint32_t argument);
int web_device_settings(const char* form, http_stream* stream, uint32_t argument);
int web_get_info_ota(const char* form, http_stream* stream, uint32_t argument);
int web_ota_go(const char* form, http_stream* stream, uint32_t argument);
int web_wps_go(const char* form, http_stream* stream, uint32_t argument);

// The text "+FS2WEB=" sets for "/content.html" (at most 255 characters).
constexpr size_t WEB_S2WEB_TEXT_SIZE = 256;
void WebSetS2webText(const char* text);
