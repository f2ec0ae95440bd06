// What the lower rooms leave to the application to decide, handed to them
// once at start: the status printer's follow-ups, the restart's clean-up,
// the choice of the host link on first input, the web server's stop at
// link-down and the air command daemon as its handlers see it.
#pragma once

void RegisterAppHooks();
