// "AP_Sta_Mode_Webserver": the thread that runs the configuration web site
// on the interface of the stored Wi-Fi mode until the site is stopped, and
// its start and stop as "+FWEBS=" asks for them.
#pragma once
#include <cstdint>

constexpr uint8_t WEB_SERVER_THREAD_PRIORITY = 10;
constexpr uint32_t WEB_SERVER_THREAD_STACK_BYTES = 4096;
// How long a stop waits for the site to end (a scan page holds it 15 s at most).
constexpr uint32_t WEB_SERVER_STOP_WAIT_MS = 30000;

void WebServerThread(uint32_t argument);

enum web_server_launch : int { WEB_LAUNCHED = 0, WEB_ALREADY_RUNNING = 1, WEB_THREAD_FAILED = -1 };
// Creates the thread unless one runs; web_server_running is set once it exists.
web_server_launch WebServerLaunch();

enum web_server_halt : int { WEB_HALTED = 0, WEB_NOT_RUNNING = 1, WEB_STOP_FAILED = -1 };
// Stops the site and waits until its thread has ended; called on the site's
// own server thread (a page that leaves the network), it only asks for the
// stop, since that thread ends once the page returns.
web_server_halt WebServerHalt();

// "+FWEBS=0": the halt with its error line; RESULT_OK also when none ran.
int WebServerStopReported();

// "+WLEAVE" and the WPS page: a running site stopped first (and given a
// second to end), then the link left. RESULT_ERROR when the stop failed.
int LeaveNetworkStoppingWebServer();
