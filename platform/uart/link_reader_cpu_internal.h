// For the endpoints' threads: marks where the host's bytes were just taken.
#pragma once

void link_reader_mark_cpu();
