#!/usr/bin/env bash
# Starts the virtual module on a pty published as COM3 and Quorvex on a copy
# of this sample home folder (so the repository's files stay as they are).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true  # the rest goes to quorvex
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-run.XXXXXX")
fw=""
cleanup() {
  if [ -n "$fw" ]; then
    kill "$fw" 2>/dev/null || true
    wait "$fw" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/ports"
cp -r "$here/." "$work/home/"
rm -f "$work/home/run-tool.sh"
export RAVIO_PORTS="$work/ports"

"$build/firmware/ravio800-fw" --uart "pty:$work/ports/COM3" --store "$work/ravio800.dct" 2>"$work/module.log" &
fw=$!
for _ in $(seq 1 100); do [ -e "$work/ports/COM3" ] && break; sleep 0.1; done
[ -e "$work/ports/COM3" ] || { echo "the virtual module did not start" >&2; cat "$work/module.log" >&2; exit 1; }

# A new module picks its host link with the first byte: after its start
# banner, a CR chooses the UART, and it starts again on it.
stty -F "$work/ports/COM3" raw -echo 115200
exec 3<>"$work/ports/COM3"
timeout 10 grep -a -m1 -q "Ready" <&3 || true
printf '\r' >&3
timeout 10 grep -a -m1 -q "Ready" <&3 || true
exec 3>&-

echo "Module on COM3 ($work/ports/COM3); Quorvex home: $work/home"
"$build/tool/gui/quorvex" --home "$work/home" "$@"
