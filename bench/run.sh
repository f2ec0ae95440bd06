#!/usr/bin/env bash
# Runs every benchmark script under bench/ against the build folder given.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
for script in "$here"/*/run.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  "$script" "$build"
done
