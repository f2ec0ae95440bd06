#!/usr/bin/env bash
# Quorvex: 1000 "AT" round trips with the virtual module run by the engine
# alone and by the window with its console shown, in the same run (goal: the
# window within 1.2x of the engine); and the window's memory after 10 MB of
# module output (goal: within 20 MB of its memory at start).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
quorvex=$build/tool/gui/quorvex
engine=$build/bench/quorvex/bench_quorvex_engine
module=$build/firmware/ravio800-fw
for program in "$quorvex" "$engine" "$module" /usr/bin/Xvfb /usr/bin/xdotool /usr/bin/socat; do
  [ -x "$program" ] || { echo "quorvex: skipped ($program missing)"; exit 0; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

home=$work/home
mkdir -p "$home/Script/Bench/AT" "$work/ports" "$work/config"
export RAVIO_PORTS=$work/ports
cat > "$home/Quorvex.ini" <<'INI'
[General]
FieldStatus=1111111111111111111111
[XData]
Baud=4
COM=3
[XButton]
XButtonText1=Stream
XButtonScript1=AT/Stream.qtx
INI
cat > "$home/Script/Bench/AT/RoundTrips.qtx" <<'QTX'
SerialPortOpen(@COM, 115200, 0)
SerialStartMonitor(@COM)
SetString(#SParam0, "0")
:Loop
SerialClearBuffer(@COM)
SerialSendString(@COM, "AT", 2)
ifFALSE SerialFindString(@COM, "[OK]", "", 1, 5000)
goto Fail
IncreaseString(#SParam0, "", "")
ifFALSE Compare2Integer(#SParam0, "1000")
goto Loop
goto End
:Fail
UXConsoleText(2, "no answer", 0, 1, 1)
:End
SerialPortClose(@COM)
QTX
cat > "$home/Script/Bench/AT/Stream.qtx" <<'QTX'
SerialPortOpen(4, 115200, 0)
:Wait
Sleep(600000)
goto Wait
QTX

# The module on COM3, its host link chosen by a CR after its start banner.
"$module" --uart "pty:$work/ports/COM3" --store "$work/module.dct" 2>"$work/module.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -e "$work/ports/COM3" ] && break; sleep 0.1; done
stty -F "$work/ports/COM3" raw -echo 115200
exec 3<>"$work/ports/COM3"
timeout 10 grep -a -m1 -q "Ready" <&3 || true
printf '\r' >&3
timeout 10 grep -a -m1 -q "Ready" <&3 || true
exec 3>&-

# A second pty pair as COM4, whose far end plays a module streaming output.
socat "pty,raw,echo=0,link=$work/ports/COM4" "pty,raw,echo=0,link=$work/far" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -e "$work/far" ] && [ -e "$work/ports/COM4" ] && break; sleep 0.1; done

engine_run() { "$engine" "$home" "Script/Bench/AT/RoundTrips.qtx" 3 | cut -d' ' -f1; }
# The module's first seconds after its start are slower: one run warms up.
engine_run >/dev/null
engine_before=$(engine_run)

# A private X server on a display of its own choosing.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
state=$work/state.txt
XDG_CONFIG_HOME=$work/config NO_AT_BRIDGE=1 "$quorvex" --home "$home" --state-file "$state" &
pids+=($!)

value() { grep -m1 "^$1 " "$state" 2>/dev/null | cut -d' ' -f2- || true; }
wait_value() {  # key, value, seconds
  local end=$((SECONDS + $3))
  until [ "$(value "$1")" = "$2" ]; do
    [ $SECONDS -lt $end ] || { echo "quorvex: timed out waiting for $1=$2" >&2; exit 1; }
    sleep 0.05
  done
}
click() {
  local x y w h
  read -r _ _ _ x y w h < <(grep -m1 "^control $1 " "$state")
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}

wait_value caption "Start Script" 30
rss_start=$(value rss_kb)
click 1016
wait_value running 1 30
wait_value running 0 300
dialog_ms=$(value last_run_ms)
engine_after=$(engine_run)
engine_ms=$(( engine_before < engine_after ? engine_before : engine_after ))

click 1057
wait_value running 1 30
size=$((10 * 1024 * 1024))
received=$(value received)
{ yes $'+WSCAN: 02:00:ab:00:00:01, RavioNet, ch 6, -42 dBm\r' || true; } | head -c $size > "$work/far"
target=$((received + size))
end=$((SECONDS + 300))
until [ "$(value received)" -ge $target ]; do
  [ $SECONDS -lt $end ] || { echo "quorvex: the stream did not arrive" >&2; exit 1; }
  sleep 0.1
done
sleep 1  # the console takes the last of it
rss_end=$(value rss_kb)
click 1016
wait_value running 0 30
xdotool key Escape

awk -v e="$engine_ms" -v d="$dialog_ms" -v s="$rss_start" -v t="$rss_end" 'BEGIN {
  printf "1000 AT round trips: engine %d ms, window with console %d ms, ratio %.2f (goal <= 1.20)\n", e, d, d / e
  printf "memory: %d kB at start, %d kB after 10 MB of module output, growth %.1f MB (goal <= 20 MB)\n", s, t, (t - s) / 1024
}'
