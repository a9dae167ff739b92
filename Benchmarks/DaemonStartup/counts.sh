#!/usr/bin/env bash
# Load-independent counts of a start, beside the peers in one run: the daemon's start to its
# first answered check (beside the minimal C server), and a whole run of qel-walk on an empty
# folder (beside du -sb), each as instructions (callgrind) with the dynamic loader's share,
# relocations, loaded objects and system calls. Needs valgrind and strace; runs as root.
# BEFORE_BUILD=DIR adds DIR's daemon and qel-walk (an earlier build, already built).
#   Benchmarks/DaemonStartup/counts.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
[ "$(id -u)" -eq 0 ] || { echo "counts.sh: the daemon runs as root; run this as root" >&2; exit 1; }
for tool in python3 cmake valgrind strace; do
  command -v "$tool" >/dev/null || { echo "counts.sh: $tool is not installed" >&2; exit 1; }
done
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target QelDaemon qel-daemon-client qel-codesign qel-min-server qel-min-client \
  qel-walk >/dev/null
. "$here/setup.sh"
bench="$build/Benchmarks/DaemonStartup"
socket="$root/services/com.jx.qel.DaemonServer"
mkdir "$root/empty"
args=(--server QelDaemon "$socket" "$root/qel-daemon-client" check -- "$build/Applications/QelDaemon" ";;")
[ -n "${BEFORE_BUILD:-}" ] &&
  args+=(--server "QelDaemon before" "$socket" "$root/qel-daemon-client" check -- "$BEFORE_BUILD/Applications/QelDaemon" ";;")
args+=(--server "minimal C" "$root/min.sock" "$bench/qel-min-client" "$root/min.sock" -- "$bench/qel-min-server" "$root/min.sock" ";;")
args+=(--command qel-walk "$build/Benchmarks/FileManagerWalks/qel-walk" size "$root/empty" ";;")
[ -n "${BEFORE_BUILD:-}" ] &&
  args+=(--command "qel-walk before" "$BEFORE_BUILD/Benchmarks/FileManagerWalks/qel-walk" size "$root/empty" ";;")
args+=(--command "du -sb" du -sb "$root/empty")
python3 "$here/counts.py" "${args[@]}"
