// What the lower rooms leave to the application to decide, handed to them
// once at start: the status printer's follow-ups and the restart's clean-up.
#pragma once

void RegisterAppHooks();
