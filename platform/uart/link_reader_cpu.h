// Where the thread that takes the host's bytes off the link (the UART's
// reader or the SPI endpoint's worker) ran when it last took some.
#pragma once

// True when that was the processor the caller runs on: a caller spinning
// for the host's bytes would then only hold that thread off.
bool link_reader_beside_caller();
