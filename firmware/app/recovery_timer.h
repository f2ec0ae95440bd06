// The AP-mode launch's recovery timer: when it runs out before the launch was
// confirmed, the backed-up network settings come back and the module restarts.
#pragma once
#include <cstdint>

// Registered on the networking worker by the AP-mode follow-up with the
// period given by the second "+MEXT1=" value.
int StartRecoveryTimer(uint32_t period_ms);
// Puts the backed-up network settings back, saves and restarts.
int RecoveryTimerExpired(void* unused);
