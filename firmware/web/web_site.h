// The configuration web site: the page table the HTTP server serves, the
// start and stop of the site on one Wi-Fi interface, and the settings table
// that the device-settings page lists.
#pragma once
#include <cstdint>

#include "platform/net/http_server.h"

// One setting of a configuration entry table; a null name ends the table.
enum config_entry_type : uint8_t {
  CONFIG_ENTRY_TEXT = 0,
  CONFIG_ENTRY_U8 = 1,
  CONFIG_ENTRY_U16 = 2,
  CONFIG_ENTRY_U32 = 3,
};
struct config_entry {
  const char* name;
  uint32_t offset;  // in the application section
  uint32_t size;
  uint8_t type;
};

constexpr uint16_t WEB_SERVER_PORT = 80;
constexpr uint32_t WEB_PAGE_COUNT = 60;

// The 60 rows and the end row.
const web_page_row* web_page_table();

// Serves the site on the interface (0 station, 1 soft AP) until it is
// stopped; the caller's thread is held meanwhile. Returns at once when the
// Wi-Fi section's configured flag is 1. Always 0.
int ConfigureDeviceStart(const config_entry* entries, uint8_t interface);
// Asks the running site to end; nothing happens when none runs. Always 0.
int wiced_configure_device_stop();
// True while a site is being served.
bool web_site_running();
// True on the site's server thread.
bool web_site_is_server_thread();
// The entry table of the running site (null when none).
const config_entry* web_site_entries();
