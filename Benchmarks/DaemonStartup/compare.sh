#!/usr/bin/env bash
# The daemon's start-up to its first answered availability check and its idle memory, side by
# side in one run with a minimal C server and client (a Unix socket, one line each way).
# Builds Release into $BUILD_DIR (default build/bench); runs as root, as the daemon does.
# BEFORE_BUILD=DIR also starts DIR's QelDaemon (an earlier build, already built) in the same
# rounds, with the same client. Rounds take the servers in turn.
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
servers=(ours "$root/services/com.jx.qel.DaemonServer" "$root/qel-daemon-client" check -- "$build/Applications/QelDaemon"
  ";;" peer "$root/min.sock" "$bench/qel-min-client" "$root/min.sock" -- "$bench/qel-min-server" "$root/min.sock")
libs_before=""
if [ -n "${BEFORE_BUILD:-}" ]; then
  servers+=(";;" before "$root/services/com.jx.qel.DaemonServer" "$root/qel-daemon-client" check --
    "$BEFORE_BUILD/Applications/QelDaemon")
  libs_before=$(ldd "$BEFORE_BUILD/Applications/QelDaemon" | wc -l)
fi
measured=$(python3 "$here/measure.py" "$bench/qel-startup-timer" "$rounds" 1 "${servers[@]}")

libs_ours=$(ldd "$build/Applications/QelDaemon" | wc -l)
libs_peer=$(ldd "$bench/qel-min-server" | wc -l)
python3 - "$measured" "$libs_ours" "$libs_peer" "$libs_before" "$rounds" <<'PY'
import json, sys
runs = json.loads(sys.argv[1])
libs = {"ours": sys.argv[2], "peer": sys.argv[3], "before": sys.argv[4]}
rounds = sys.argv[5]
names = [n for n in ("ours", "before", "peer") if n in runs]
heads = {"ours": "QelDaemon", "before": "before", "peer": "minimal C"}
print(f"median of {rounds} rounds        " + " ".join(f"{heads[n]:>12}" for n in names))
lines = [("start-up to first check (ms)", lambda r: r["startup_ms"]),
         ("  fastest round (ms)", lambda r: r["startup_ms_min"]),
         ("server CPU per start (ms)", lambda r: r["cpu_ms"]),
         ("server idle RSS (MiB)", lambda r: r["idle_rss_kib"] / 1024)]
for label, value in lines:
    print(f"{label:<30}" + " ".join(f"{value(runs[n]):12.2f}" for n in names))
print(f"{'libraries the server loads':<30}" + " ".join(f"{libs[n]:>12}" for n in names))
ours, peer = runs["ours"], runs["peer"]
row = lambda name, a, b, unit, other="minimal-c": print(f"ROW {name}\t{a:.2f}\t{other}\t{b:.2f}\t{unit}")
row("daemon-startup-to-first-check", ours["startup_ms"], peer["startup_ms"], "ms")
row("daemon-cpu-per-start", ours["cpu_ms"], peer["cpu_ms"], "ms")
row("daemon-idle-rss", ours["idle_rss_kib"] / 1024, peer["idle_rss_kib"] / 1024, "MiB")
if "before" in runs:
    before = runs["before"]
    row("daemon-startup-to-first-check", ours["startup_ms"], before["startup_ms"], "ms", "before")
    row("daemon-cpu-per-start", ours["cpu_ms"], before["cpu_ms"], "ms", "before")
    row("daemon-idle-rss", ours["idle_rss_kib"] / 1024, before["idle_rss_kib"] / 1024, "MiB", "before")
PY
