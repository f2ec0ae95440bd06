#!/usr/bin/env bash
# Runs every benchmark script under bench/ against the build folder given.
# One that fails is named and the rest still run; the exit status says
# whether all of them passed.
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
failed=()
for script in "$here"/*/run.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$(dirname "$script")")
  echo "== $name"
  "$script" "$build" || { failed+=("$name"); echo "   ($name failed)"; }
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
