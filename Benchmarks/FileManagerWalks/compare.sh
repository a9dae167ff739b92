#!/usr/bin/env bash
# Times directorySize and numberOfPaths beside `du -sb` and `find | wc -l`, and the file
# manager's removal beside `rm -rf` (CPU time, user + system, each removing its own copy of the
# same tree), on one generated tree of 100,000 entries, in one run, round by round. The last
# lines are ROW lines for Benchmarks/compare-all.
#   compare.sh [BUILD_DIR] [ROUNDS]        BEFORE_BUILD=DIR also times DIR's qel-walk (an earlier build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/bench}
rounds=${2:-3}
cmake -S "$here/../.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target qel-walk >/dev/null
walk=$build/Benchmarks/FileManagerWalks/qel-walk
before=${BEFORE_BUILD:+$BEFORE_BUILD/Benchmarks/FileManagerWalks/qel-walk}
tree=$(mktemp -d /tmp/qel-walk-tree.XXXXXX)
trap 'rm -rf "$tree"' EXIT
python3 "$here/../Scanner/make-tree.py" "$tree/t" 100000 >/dev/null
find "$tree/t" >/dev/null  # warm the caches
entries=$(find "$tree/t" -mindepth 1 | wc -l)

time_of() { local s=$EPOCHREALTIME; "$@" >/dev/null 2>&1; awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN {print e - s}'; }
# The same for qel-walk, which also leaves its own time for the walk alone (after the process
# has started and before it exits) in $tree/inner.
walk_of() { local s=$EPOCHREALTIME; "$walk" "$@" >/dev/null 2>"$tree/inner"; awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN {print e - s}'; }
# CPU seconds (user + system) of one command and its children.
cpu_of() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' "$@"
}
# A fresh copy of the tree to remove (not timed): its files are hard links to the original ones,
# so making it is quick and every removal does the same work.
copy() { rm -rf "$tree/$1"; cp -al "$tree/t" "$tree/$1"; }

declare -A times
for r in $(seq "$rounds"); do
  times[size]+="$(walk_of size "$tree/t") "; times[size_walk]+="$(tail -n1 "$tree/inner") "
  times[du]+="$(time_of du -sb "$tree/t") "
  times[count]+="$(walk_of count "$tree/t") "; times[count_walk]+="$(tail -n1 "$tree/inner") "
  times[find]+="$(time_of sh -c "find '$tree/t' | wc -l") "
  copy ours; times[remove]+="$(cpu_of "$walk" remove "$tree/ours") "
  copy peer; times[rm]+="$(cpu_of rm -rf "$tree/peer") "
  if [ -n "$before" ]; then copy old; times[before]+="$(cpu_of "$before" remove "$tree/old") "; fi
done
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A med
for key in "${!times[@]}"; do med[$key]=$(echo "${times[$key]}" | median); done
echo "$entries entries, $rounds rounds, load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"
printf '%-40s %10s %14s\n' "what (median of $rounds)" "seconds" "result"
printf '%-40s %10.3f %14s\n' "directorySize (qel-walk size), wall" "${med[size]}" "$("$walk" size "$tree/t" 2>/dev/null)"
printf '%-40s %10.3f\n' "  of which the walk alone" "${med[size_walk]}"
printf '%-40s %10.3f %14s\n' "du -sb, wall" "${med[du]}" "$(du -sb "$tree/t" | cut -f1)"
printf '%-40s %10.3f %14s\n' "numberOfPaths (qel-walk count), wall" "${med[count]}" "$("$walk" count "$tree/t" 2>/dev/null)"
printf '%-40s %10.3f\n' "  of which the walk alone" "${med[count_walk]}"
printf '%-40s %10.3f %14s\n' "find | wc -l, wall" "${med[find]}" "$(find "$tree/t" | wc -l)"
printf '%-40s %10.3f\n' "removeItemAtPath (qel-walk remove), CPU" "${med[remove]}"
[ -n "$before" ] && printf '%-40s %10.3f\n' "removeItemAtPath before, CPU" "${med[before]}"
printf '%-40s %10.3f\n' "rm -rf, CPU" "${med[rm]}"
echo "(du also counts folder and link sizes and find counts the top folder, so their results differ slightly.)"
label="$((entries / 1000))k"
printf 'ROW directory-size-%s\t%s\t%s\t%s\t%s\n' "$label" "${med[size]}" "du-sb" "${med[du]}" s
printf 'ROW number-of-paths-%s\t%s\t%s\t%s\t%s\n' "$label" "${med[count]}" "find" "${med[find]}" s
# The walk without our process's start and exit (its many shared libraries), beside the peers' whole run.
printf 'ROW directory-size-%s-walk-alone\t%s\t%s\t%s\t%s\n' "$label" "${med[size_walk]}" "du-sb" "${med[du]}" s
printf 'ROW number-of-paths-%s-walk-alone\t%s\t%s\t%s\t%s\n' "$label" "${med[count_walk]}" "find" "${med[find]}" s
[ -n "$before" ] && printf 'ROW removal-cpu-%s\t%s\t%s\t%s\t%s\n' "$label" "${med[remove]}" "before" "${med[before]}" s
printf 'ROW removal-cpu-%s\t%s\t%s\t%s\t%s\n' "$label" "${med[remove]}" "rm-rf" "${med[rm]}" s
