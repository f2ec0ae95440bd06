// The two settings that the web pages store through the command handlers
// that own them ("+USET" and "+FGPIO"); the application registers the
// handlers at start. Until then both answer RESULT_ERROR and change nothing.
#pragma once

struct web_command_hooks {
  int (*uart_set)(char* args);
  int (*gpio)(char* args);
};

// The hooks must outlive every page (a static record).
void SetWebCommandHooks(const web_command_hooks* hooks);
const web_command_hooks& WebCommandHooks();
