#!/usr/bin/env bash
# The daemon's start-up to its first answered availability check and its idle memory, side by
# side in one run with a minimal C server and client (a Unix socket, one line each way).
# Builds Release into $BUILD_DIR (default build/bench); runs as root, as the daemon does.
#   Benchmarks/DaemonStartup/compare.sh [--rounds N]
# The last lines are machine-readable: ROW <name>\t<ours>\t<peer-name>\t<peer>\t<unit>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
rounds=10
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: compare.sh [--rounds N]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "compare.sh: the daemon runs as root; run this as root" >&2; exit 1; }
for tool in python3 cmake ldd; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target QelDaemon qel-daemon-client qel-codesign qel-min-server qel-min-client \
  qel-startup-timer >/dev/null

. "$here/setup.sh"

bench="$build/Benchmarks/DaemonStartup"
ours=$(python3 "$here/measure.py" "$bench/qel-startup-timer" "$rounds" "$root/services/com.jx.qel.DaemonServer" 1 \
  "$root/qel-daemon-client" check -- "$build/Applications/QelDaemon")
peer=$(python3 "$here/measure.py" "$bench/qel-startup-timer" "$rounds" "$root/min.sock" 1 \
  "$bench/qel-min-client" "$root/min.sock" -- "$bench/qel-min-server" "$root/min.sock")

libs_ours=$(ldd "$build/Applications/QelDaemon" | wc -l)
libs_peer=$(ldd "$bench/qel-min-server" | wc -l)
python3 - "$ours" "$peer" "$libs_ours" "$libs_peer" "$rounds" <<'PY'
import json, sys
ours, peer = json.loads(sys.argv[1]), json.loads(sys.argv[2])
libs_ours, libs_peer, rounds = sys.argv[3], sys.argv[4], sys.argv[5]
print(f"median of {rounds} rounds        {'QelDaemon':>12} {'minimal C':>12}")
print(f"start-up to first check (ms)  {ours['startup_ms']:12.2f} {peer['startup_ms']:12.2f}")
print(f"  fastest round (ms)          {ours['startup_ms_min']:12.2f} {peer['startup_ms_min']:12.2f}")
print(f"server idle RSS (MiB)         {ours['idle_rss_kib'] / 1024:12.2f} {peer['idle_rss_kib'] / 1024:12.2f}")
print(f"libraries the server loads    {libs_ours:>12} {libs_peer:>12}")
row = lambda name, a, b, unit: print(f"ROW {name}\t{a:.2f}\tminimal-c\t{b:.2f}\t{unit}")
row("daemon-startup-to-first-check", ours["startup_ms"], peer["startup_ms"], "ms")
row("daemon-idle-rss", ours["idle_rss_kib"] / 1024, peer["idle_rss_kib"] / 1024, "MiB")
PY
