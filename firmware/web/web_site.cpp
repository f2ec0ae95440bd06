// Start and stop of the configuration web site: the DNS redirector and the
// HTTP server run on one interface while the caller's thread waits.
#include "firmware/web/web_site.h"

#include <mutex>
#include <new>

#include "firmware/base/messages.h"
#include "firmware/config/wifi_config_section.h"
#include "firmware/web/dns_redirect.h"
#include "firmware/wifi/wifi_management.h"
#include "platform/bootloader/bootloader_api.h"

namespace {

// The running site: at most one. The lock orders a start against a stop, so
// a stop never acts on a server that is still being set up or already freed.
std::mutex site_lock;
web_server_state* site_server = nullptr;
const config_entry* site_entries = nullptr;

void set_site(web_server_state* server, const config_entry* entries) {
  std::lock_guard<std::mutex> hold(site_lock);
  site_server = server;
  site_entries = entries;
}

}  // namespace

int ConfigureDeviceStart(const config_entry* entries, uint8_t interface) {
  // A copy, taken under the store's lock: the section may be written meanwhile.
  wifi_config_section section;
  if (dct_read_wifi_config_section(&section) == 0 && section.configured == 1) return 0;
  wlan_init();
  auto* server = new (std::nothrow) web_server_state;
  if (!server) return 0;
  dns_redirect_state redirector;
  dns_redirect_start(&redirector, interface);
  {
    std::lock_guard<std::mutex> hold(site_lock);
    if (web_server_start(server, WEB_SERVER_PORT, web_page_table(), interface, DNS_FIXED_HOST_NAME) != 0) {
      PrintError("ConfigureDeviceStart : web server start error");
      delete server;
      server = nullptr;
    } else {
      site_server = server;
      site_entries = entries;
    }
  }
  if (server) {
    // A wake of this thread is a stop request that came before the site was
    // registered, or one for this wait: either way the server ends.
    while (rtos_thread_join(&server->thread) != RTOS_SUCCESS) web_server_stop(server);
    set_site(nullptr, nullptr);
    wiced_rtos_delete_thread(&server->thread);
    delete server;
  }
  dns_redirect_stop(&redirector);
  return 0;
}

int wiced_configure_device_stop() {
  std::lock_guard<std::mutex> hold(site_lock);
  if (site_server) web_server_stop(site_server);
  return 0;
}

bool web_site_running() {
  std::lock_guard<std::mutex> hold(site_lock);
  return site_server != nullptr;
}

bool web_site_is_server_thread() {
  std::lock_guard<std::mutex> hold(site_lock);
  return site_server && web_server_is_current_thread(site_server);
}

const config_entry* web_site_entries() {
  std::lock_guard<std::mutex> hold(site_lock);
  return site_entries;
}
