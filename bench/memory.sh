#!/usr/bin/env bash
# Memory of the release program with its windows once start-up has settled:
# the proportional set size of the program and of every process under it (the
# web and network processes), and their total.
#   bench/memory.sh [seconds to settle, default 30]
# Runs under its own Xvfb, D-Bus session and dev server unless DISPLAY and
# ZOLT_DEVSERVER say they are up; the program keeps its files in a fresh folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
settle=${1:-30}
program=$root/build/release/zolt
if [[ ! -x $program ]]; then
  echo "memory: build the release preset first ($program is missing)" >&2
  exit 1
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

pss() { awk '/^Pss:/ { print $2; exit }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
tree() {
  echo "$1"
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}
total=0
printf '%-28s %8s %10s\n' process pid "PSS (MB)"
for p in $(tree "$pid"); do
  kb=$(pss "$p")
  name=$(cat "/proc/$p/comm" 2>/dev/null || echo gone)
  printf '%-28s %8s %10.1f\n' "$name" "$p" "$(echo "$kb / 1024" | bc -l)"
  total=$((total + kb))
done
printf '%-28s %8s %10.1f\n' total "" "$(echo "$total / 1024" | bc -l)"
