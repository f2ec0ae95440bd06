// The command table: one row per AT command, ended by an all-zero row. The
// line dispatcher and the help listing both walk it to that row.
#pragma once
#include <cstddef>

using at_command_handler = int (*)(char* args);

struct at_command_entry {
  const char* name;  // with its leading "+" and, for commands with arguments, a trailing "="
  at_command_handler handler;
  const char* description;  // null: not listed by the help
  const char* usage;        // null: no usage line
};

constexpr size_t AT_COMMAND_COUNT = 61;
// AT_COMMAND_COUNT rows and the zero row.
extern const at_command_entry at_command_table[AT_COMMAND_COUNT + 1];

// The first row whose name starts the text, ignoring case; null for none.
const at_command_entry* FindAtCommand(const char* text);
