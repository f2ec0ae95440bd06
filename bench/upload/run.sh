#!/usr/bin/env bash
# Upload of 1 MB through the stand-in boot loader and lrzsz rb: the uploader
# against sz --ymodem -k over the same relay and receiver, in the same run.
# The boot loader times each transfer from the sender's first byte to rb's
# end; the best of three runs of each is compared as a throughput ratio.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bootloader=$build/tests/uploader/fake_bootloader
uploader=$build/uploader/Ravio800_Firmware_Upload
for program in "$bootloader" "$uploader"; do
  [ -x "$program" ] || { echo "missing $program: build the uploader and its tests first" >&2; exit 1; }
done
command -v sz >/dev/null || { echo "sz (lrzsz) is not installed" >&2; exit 1; }

work=$(mktemp -d)
bootloader_pid=
cleanup() {
  [ -n "$bootloader_pid" ] && kill "$bootloader_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
head -c 1048576 /dev/urandom >"$work/image.bin"

# Waits up to 60 s for a line in the boot loader's report.
wait_report() {
  local pattern=$1 report=$2
  for _ in $(seq 600); do
    grep -q "$pattern" "$report" && return 0
    sleep 0.1
  done
  echo "boot loader report lacks '$pattern':" >&2
  cat "$report" >&2
  return 1
}

# One transfer; prints the boot loader's transfer time in ms.
transfer_ms() {
  local sender=$1 run=$work/run-$RANDOM
  mkdir -p "$run/ports" "$run/recv"
  local extra=()
  [ "$sender" = sz ] && extra=(--relay-only)
  "$bootloader" --ports "$run/ports" --com 9 --dir "$run/recv" "${extra[@]}" >"$run/report" &
  bootloader_pid=$!
  wait_report '^ready' "$run/report"
  if [ "$sender" = sz ]; then
    (cd "$work" && sz --ymodem -k -q image.bin <"$run/ports/COM9" >"$run/ports/COM9")
  else
    RAVIO_PORTS=$run/ports "$uploader" COM9 1 "$work/image.bin" >"$run/uploader.out"
  fi
  wait_report '^done' "$run/report"
  kill "$bootloader_pid" 2>/dev/null || true
  wait "$bootloader_pid" 2>/dev/null || true
  bootloader_pid=
  cmp -s "$work/image.bin" "$run/recv/image.bin" || { echo "$sender: received file differs" >&2; exit 1; }
  sed -n 's/^transfer_ms //p' "$run/report"
}

best() { sort -n | head -1; }
uploader_ms=$(for _ in 1 2 3; do transfer_ms uploader; done | best)
sz_ms=$(for _ in 1 2 3; do transfer_ms sz; done | best)
ratio=$(awk -v u="$uploader_ms" -v s="$sz_ms" 'BEGIN { printf "%.2f", (u > 0 ? s / u : 0) }')
echo "upload 1 MB: uploader ${uploader_ms} ms, sz ${sz_ms} ms, throughput ratio ${ratio} (goal >= 0.95)"
awk -v r="$ratio" 'BEGIN { exit (r >= 0.95 ? 0 : 1) }'
