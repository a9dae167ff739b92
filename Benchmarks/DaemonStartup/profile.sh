#!/usr/bin/env bash
# Where the daemon's start-up and idle memory go, with numbers (Release, run as root):
#  - start-up split: the daemon to its socket, the client's own start, the first check;
#  - the first check split (qel-check-profile): smaps, system-file tests, signatures, hashing;
#  - the idle daemon's resident memory by mapping (its libraries, heap, anonymous memory:
#    thread stacks and allocator arenas) and its threads.
#   Benchmarks/DaemonStartup/profile.sh [--rounds N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
rounds=10
[ "${1:-}" = --rounds ] && rounds=$2
[ "$(id -u)" -eq 0 ] || { echo "profile.sh: run this as root, as the daemon runs" >&2; exit 1; }
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target QelDaemon qel-daemon-client qel-codesign qel-min-server qel-min-client \
  qel-startup-timer qel-check-profile >/dev/null
. "$here/setup.sh"
bench="$build/Benchmarks/DaemonStartup"
socket="$root/services/com.jx.qel.DaemonServer"
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
startup() {  # median ms from the daemon's start to CLIENT's first success
  for _ in $(seq "$rounds"); do "$bench/qel-startup-timer" "$socket" 0 "$@" -- "$build/Applications/QelDaemon" | cut -d' ' -f1; done | median
}
client_alone() {  # median ms of the client's start and exit without a server
  for _ in $(seq "$rounds"); do
    s=$EPOCHREALTIME; "$root/qel-daemon-client" --help >/dev/null 2>&1 || true
    awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN {printf "%.3f\n", (e - s) * 1000}'
  done | median
}
echo "load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores, median of $rounds rounds"
printf '%-52s %8s ms\n' "daemon start to its socket (client: true)" "$(startup /bin/true)"
printf '%-52s %8s ms\n' "daemon start to first answered check" "$(startup "$root/qel-daemon-client" check)"
printf '%-52s %8s ms\n' "client start and exit alone (--help)" "$(client_alone)"
printf '%-52s %8s\n' "libraries: daemon / client / minimal server" \
  "$(ldd "$build/Applications/QelDaemon" | wc -l) / $(ldd "$root/qel-daemon-client" | wc -l) / $(ldd "$bench/qel-min-server" | wc -l)"
echo
echo "the first check, on a waiting client:"
# It listens on the daemon's socket (no daemon runs now); the client waits there for its answer.
"$bench/qel-check-profile" "$root/platform/Library/Preferences/com.jx.qel.QelDaemon.plist" "$socket" \
  "$root/qel-daemon-client" check || true
echo
echo "the idle daemon (1 s after its first check):"
"$build/Applications/QelDaemon" >/dev/null 2>&1 &
daemon=$!
for _ in $(seq 300); do [ -S "$socket" ] && break; sleep 0.01; done
"$root/qel-daemon-client" check >/dev/null 2>&1 || true
sleep 1
python3 - "$daemon" <<'PY'
import collections, os, sys
pid = sys.argv[1]
groups, current = collections.Counter(), None
for line in open(f"/proc/{pid}/smaps"):
    fields = line.split()
    if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
        path = fields[5] if len(fields) > 5 else ""
        current = os.path.basename(path) if path.startswith("/") else (path or "anonymous (stacks, arenas)")
    elif fields[0] == "Rss:":
        groups[current] += int(fields[1])
total = sum(groups.values())
threads = len(os.listdir(f"/proc/{pid}/task"))
print(f"resident {total / 1024:.2f} MiB, {threads} threads")
for name, kib in groups.most_common(14):
    print(f"  {name:<40} {kib:8d} KiB")
PY
kill "$daemon"; wait "$daemon" 2>/dev/null || true
