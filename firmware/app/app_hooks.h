// What the lower rooms leave to the application to decide, handed to them
// once at start: the status printer's follow-ups, the restart's clean-up and the choice
// of the host link on first input.
#pragma once

void RegisterAppHooks();
