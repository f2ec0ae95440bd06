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
