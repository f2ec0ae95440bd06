/*
 * Keeps one atomic pointer to the current hooks record. It is never null: it starts at a record
 * whose handlers fail, and storing null restores that record.
 */
#include "firmware/web/web_command_hooks.h"

#include <atomic>

#include "firmware/base/result_codes.h"

namespace {

int NoCommand(char*) { return RESULT_ERROR; }
constexpr web_command_hooks NO_WEB_COMMAND_HOOKS{NoCommand, NoCommand};
std::atomic<const web_command_hooks*> web_hooks{&NO_WEB_COMMAND_HOOKS};

}  // namespace

void SetWebCommandHooks(const web_command_hooks* hooks) {
  web_hooks.store(hooks != nullptr ? hooks : &NO_WEB_COMMAND_HOOKS);
}

const web_command_hooks& WebCommandHooks() { return *web_hooks.load(); }
