#!/usr/bin/env bash
# Times directorySize and numberOfPaths beside `du -sb` and `find | wc -l` on one generated tree
# of 100,000 entries, in one run, interleaved round by round. Usage: compare.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/bench}
rounds=${2:-5}
if [ ! -x "$build/Benchmarks/FileManagerWalks/qel-walk" ]; then
  cmake -S "$here/../.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target qel-walk >/dev/null
fi
walk=$build/Benchmarks/FileManagerWalks/qel-walk
tree=$(mktemp -d /tmp/qel-walk-tree.XXXXXX)
trap 'rm -rf "$tree"' EXIT
python3 "$here/../Scanner/make-tree.py" "$tree/t" 100000 >/dev/null
find "$tree/t" >/dev/null  # warm the caches

time_of() { local s=$EPOCHREALTIME; "$@" >/dev/null 2>&1; awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN {print e - s}'; }
declare -A times
for r in $(seq "$rounds"); do
  times[size]+="$(time_of "$walk" size "$tree/t") "
  times[du]+="$(time_of du -sb "$tree/t") "
  times[count]+="$(time_of "$walk" count "$tree/t") "
  times[find]+="$(time_of sh -c "find '$tree/t' | wc -l") "
done
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf '%-34s %10s %14s\n' "what (median of $rounds)" "seconds" "result"
printf '%-34s %10.3f %14s\n' "directorySize (qel-walk size)" "$(echo "${times[size]}" | median)" "$("$walk" size "$tree/t" 2>/dev/null)"
printf '%-34s %10.3f %14s\n' "du -sb" "$(echo "${times[du]}" | median)" "$(du -sb "$tree/t" | cut -f1)"
printf '%-34s %10.3f %14s\n' "numberOfPaths (qel-walk count)" "$(echo "${times[count]}" | median)" "$("$walk" count "$tree/t" 2>/dev/null)"
printf '%-34s %10.3f %14s\n' "find | wc -l" "$(echo "${times[find]}" | median)" "$(find "$tree/t" | wc -l)"
echo "(du also counts folder and link sizes and find counts the top folder, so their results differ slightly.)"
