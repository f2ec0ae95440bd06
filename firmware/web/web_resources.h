// The static files of the configuration web site (pages, script, style
// sheet, proxy file, images), built into the firmware as constant data.
// The build turns every file under firmware/web/resources/ that
// web_resources.txt lists into a byte array, in that list's order; the
// list also gives each file's path on the site and its Content-Type.
// Every file is shorter than 65536 bytes (the build refuses a larger one).
//
// One build setting is written into a file as it is embedded: the WPS PIN
// that "/s2web/wps_pin.html" offers (RAVIO_WEB_WPS_PIN, in place of the
// text "@RAVIO_WEB_WPS_PIN@").
#pragma once
#include <cstddef>

struct WebResource {
  const char* path;       // "/", "/s2web/s2w_main.html", ...
  const char* mime_type;  // "text/html", "image/png", ...
  const unsigned char* data;
  size_t size;
};

extern const WebResource kWebResources[];
extern const size_t kWebResourceCount;

// The resource whose path equals path exactly (case counts); null if none.
const WebResource* FindWebResource(const char* path);

// The sessionStorage items in which the pages look for the login
// (CheckLogined in /scripts/general_ajax_script.js): the login reply's
// script must keep the user name and the token under these names.
inline constexpr char kWebLoginUserItem[] = "userid";
inline constexpr char kWebLoginTokenItem[] = "login_token";
