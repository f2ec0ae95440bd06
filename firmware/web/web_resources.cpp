/*
 * Finds a built-in site file by comparing its exact path against each table entry.
 */
#include "firmware/web/web_resources.h"

#include <cstring>

const WebResource* FindWebResource(const char* path) {
  if (path == nullptr) return nullptr;
  for (size_t i = 0; i < kWebResourceCount; ++i) {
    if (std::strcmp(kWebResources[i].path, path) == 0) return &kWebResources[i];
  }
  return nullptr;
}
