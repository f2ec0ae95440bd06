/*
 * Holds one atomic pointer to the hooks in use. It starts at a set of do-nothing stubs and returns
 * to them on null, so callers need no null check.
 */
#include "firmware/commands/air_command_hooks.h"

#include <atomic>

namespace {

bool NoDaemon() { return false; }
void NoStart() {}
bool NoLineRunning() { return false; }
constexpr air_command_hooks NO_AIR_COMMAND_HOOKS{NoDaemon, NoStart, NoLineRunning};
std::atomic<const air_command_hooks*> air_hooks{&NO_AIR_COMMAND_HOOKS};

}  // namespace

void SetAirCommandHooks(const air_command_hooks* hooks) {
  air_hooks.store(hooks != nullptr ? hooks : &NO_AIR_COMMAND_HOOKS);
}

const air_command_hooks& AirCommandHooks() { return *air_hooks.load(); }
