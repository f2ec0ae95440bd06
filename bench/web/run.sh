#!/usr/bin/env bash
# The configuration web site against python3 -m http.server serving the same
# bytes on the same machine in the same run: every static file and the main
# generated pages fetched one after another by one client (goal: total time
# within 1.5x), 32 clients at once sending 50 requests each to both (goal:
# every request answered whole), and the module's memory after 10,000
# requests against after the first 100 (goal: within 1 MB).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
firmware=$build/firmware/ravio800-fw
[ -x "$firmware" ] || { echo "missing $firmware: build ravio800-fw first" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/web_bench.py" "$firmware" "$here/../../firmware/web/web_resources.txt"
