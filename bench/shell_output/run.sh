#!/usr/bin/env bash
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
"$build/bench/shell_output/bench_shell_output"
