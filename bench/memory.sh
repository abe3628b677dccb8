#!/usr/bin/env bash
# Memory of the release program with its windows once start-up has settled:
# the proportional set size of the program and of every process under it (the
# web and network processes), and their total.
#   bench/memory.sh [seconds to settle, default 30]
# Runs under its own Xvfb, D-Bus session and dev server unless DISPLAY and
# ZOLT_DEVSERVER say they are up; the program keeps its files in a fresh folder.
# A release build talks to the production backend; to have it talk to the dev
# server, configure it as a development build:
#   cmake --preset release -DZOLT_DEVELOPMENT=ON && cmake --build --preset release --target zolt
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
settle=${1:-30}
program=$root/build/release/zolt
if [[ ! -x $program ]]; then
  echo "memory: build the release preset first ($program is missing)" >&2
  exit 1
fi
if ! grep -q '^ZOLT_DEVELOPMENT:BOOL=ON' "$root/build/release/CMakeCache.txt" 2>/dev/null; then
  echo "memory: not a development build, so the program tries the production backend" >&2
fi
source "$root/scripts/services"
zolt_start_services "$root" "$root/build/memory-logs"
home=$(mktemp -d /tmp/zolt-memory-XXXXXX)
XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  "$program" >"$root/build/memory-logs/zolt.log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  zolt_stop_services
}
trap cleanup EXIT
sleep "$settle"
if ! kill -0 "$pid" 2>/dev/null; then
  echo "memory: the program ended during start-up (see build/memory-logs/zolt.log)" >&2
  exit 1
fi

# PSS splits shared pages among every process mapping them, other programs'
# WebKit processes included; the private part (USS) is this process's alone.
pss() { awk '/^Pss:/ { print $2; exit }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
uss() { awk '/^Private_(Clean|Dirty):/ { n += $2 } END { print n + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
tree() {
  echo "$1"
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}
mb() { echo "$1 / 1024" | bc -l; }
total=0
total_uss=0
printf '%-28s %8s %10s %10s\n' process pid "PSS (MB)" "USS (MB)"
for p in $(tree "$pid"); do
  kb=$(pss "$p")
  own=$(uss "$p")
  name=$(cat "/proc/$p/comm" 2>/dev/null || echo gone)
  printf '%-28s %8s %10.1f %10.1f\n' "$name" "$p" "$(mb "$kb")" "$(mb "$own")"
  total=$((total + kb))
  total_uss=$((total_uss + own))
done
printf '%-28s %8s %10.1f %10.1f\n' total "" "$(mb "$total")" "$(mb "$total_uss")"
