#!/usr/bin/env bash
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
"$build/bench/spi/bench_spi"
"$build/bench/spi/bench_spi_datamode"
