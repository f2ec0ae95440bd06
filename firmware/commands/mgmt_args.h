// Argument helpers shared by the management, UART and profile commands.
#pragma once
#include <cstdint>
#include <cstring>

#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"

// The query form: the argument exactly "?".
inline bool IsQuery(const char* args) { return args != nullptr && std::strcmp(args, "?") == 0; }

// The one decimal argument of a command, at most max.
inline int ParseSingleDecimal(char* args, uint32_t max, uint32_t* out) {
  char* cursor = args;
  const char* field = NextParam(&cursor);
  if (field == nullptr) return RESULT_INVALID_INPUT;
  return ParseDecimalMax(field, max, out);
}
