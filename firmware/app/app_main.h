// Start-up of the application: from the application thread's entry through
// the record, the host link, the Wi-Fi driver, the monitor and the banner to
// the main loop.
#pragma once
#include <cstdint>

// Entry of the firmware, run on the "app thread" once the platform stands.
void application_start();

// The boot banner's full text; its short form is status_code_text_table[0].
constexpr char BOOT_BANNER_TEXT[] = "\r\n[Ravio800 Ready]\r\n";
void PrintBootBanner();

// The start-up steps, in the order application_start runs them.
void ClearWifiConfiguredFlag();
// Creates the "Ravio queue", the "Command queue", "RavioQueueTask", the locks
// and the nagle and auto-escape timers (both idle). Once, at start-up; the
// timer periods are read from the record now.
void Create_Queue_Timer();
void S2wInit();
void InitUserGpios();
[[noreturn]] void AppMainStart();
