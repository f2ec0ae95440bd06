// The start-up blink of the module's two LEDs.
#pragma once

// Three short blinks of both LEDs, left out for the VANTO variant finishing
// an AP-mode launch (its LEDs stay as they are).
void StartupLedIndicate();
