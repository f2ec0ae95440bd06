// Files the module keeps (the store, the flash file) are replaced whole, so a
// crash at any point leaves either the old or the new file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The folder part of path ("." when there is none).
std::string folder_of(const std::string& path);

// Writes data to a temporary file beside path (mode 0600), syncs it, renames
// it over path and syncs the folder. False, with path untouched, on failure.
bool replace_file_atomically(const std::string& path, const uint8_t* data, size_t length);

// A writer killed between making its temporary file and the rename leaves
// that file behind: removes the leftovers of path's replacements (regular
// files named like the temporary files of replace_file_atomically). For a
// start, before anything writes path. Returns how many were removed.
int remove_stale_replacements(const std::string& path);
