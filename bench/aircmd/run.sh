#!/usr/bin/env bash
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
"$build/bench/aircmd/bench_aircmd"
