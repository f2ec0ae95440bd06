// What the platform's start, reset and exit paths need of the SPI endpoint.
#pragma once
#include <cstddef>

constexpr const char* PLATFORM_SPI_ENV = "RAVIO_FW_SPI";

// Stops taking transfers (a block under way is answered first), clears
// close-on-exec on the sockets and describes them in entry
// ("RAVIO_FW_SPI=..."). False when there is nothing to hand on.
bool spi_endpoint_prepare_handoff(char* entry, size_t entry_size);
// Async-signal-safe: removes both socket files when they are still ours.
void spi_endpoint_release_for_exit();
