// Slows password guessing on the site's login, per client address: after a
// few wrong logins from one address, each further try from it has to wait a
// delay that doubles with every failure. A try inside the delay is refused
// at once without being checked, so the server thread, other clients and
// the UART are never held up by it. A right login clears the address.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t WEB_LOGIN_FREE_FAILURES = 3;
constexpr uint32_t WEB_LOGIN_FIRST_DELAY_MS = 1000;
constexpr uint32_t WEB_LOGIN_MAX_DELAY_MS = 60000;
// Addresses kept; when all are taken, the one quiet for longest is forgotten.
constexpr size_t WEB_LOGIN_CLIENTS = 32;

// True when a login from the address may be checked at now_ms (rtos_time_ms).
bool WebLoginMayTry(uint32_t address, uint32_t now_ms);
void WebLoginFailed(uint32_t address, uint32_t now_ms);
void WebLoginPassed(uint32_t address);
