// Per-address delays of the site's login.
#include "firmware/web/web_login_throttle.h"

#include <mutex>

namespace {

struct login_client {
  uint32_t address = 0;
  uint32_t failures = 0;  // 0: the slot is free
  uint32_t last_failure_ms = 0;
};

std::mutex clients_lock;
login_client clients[WEB_LOGIN_CLIENTS];

// The caller must hold clients_lock, also for as long as it uses the returned slot.
login_client* find(uint32_t address) {
  for (login_client& client : clients) {
    if (client.failures > 0 && client.address == address) return &client;
  }
  return nullptr;
}

// Failures 1 to 3 cost nothing, the 4th 1000 ms, the 5th 2000 ms, the 9th 32000 ms; the 10th would
// give 64000 and is capped at 60000.
uint32_t delay_after(uint32_t failures) {
  if (failures <= WEB_LOGIN_FREE_FAILURES) return 0;
  const uint32_t doublings = failures - WEB_LOGIN_FREE_FAILURES - 1;
  // Stops the shift before it could overflow 32 bits.
  if (doublings >= 16) return WEB_LOGIN_MAX_DELAY_MS;
  const uint32_t delay = WEB_LOGIN_FIRST_DELAY_MS << doublings;
  return delay < WEB_LOGIN_MAX_DELAY_MS ? delay : WEB_LOGIN_MAX_DELAY_MS;
}

}  // namespace

bool WebLoginMayTry(uint32_t address, uint32_t now_ms) {
  std::lock_guard<std::mutex> hold(clients_lock);
  const login_client* client = find(address);
  // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to 0x100
  // is 512 ms.
  return !client || now_ms - client->last_failure_ms >= delay_after(client->failures);
}

void WebLoginFailed(uint32_t address, uint32_t now_ms) {
  std::lock_guard<std::mutex> hold(clients_lock);
  login_client* client = find(address);
  if (!client) {
    // A free slot, else the one whose last failure lies furthest back.
    client = &clients[0];
    for (login_client& candidate : clients) {
      if (candidate.failures == 0) {
        client = &candidate;
        break;
      }
      // Ages are compared, not timestamps, so a counter wrap doesn't upset the choice.
      if (now_ms - candidate.last_failure_ms > now_ms - client->last_failure_ms) client = &candidate;
    }
    *client = login_client{address, 0, now_ms};
  }
  // A new slot starts at 0 and becomes occupied only here.
  ++client->failures;
  client->last_failure_ms = now_ms;
}

void WebLoginPassed(uint32_t address) {
  std::lock_guard<std::mutex> hold(clients_lock);
  if (login_client* client = find(address)) *client = login_client{};
}
