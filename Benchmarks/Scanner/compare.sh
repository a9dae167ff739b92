#!/usr/bin/env bash
# Builds qel-scan, the plain parallel walk and the benchmark launcher (Release), makes the
# benchmark tree once (1,000,000 entries, kept in /tmp), then times qel-scan at 8 threads beside
# the plain getdents64 + fstatat walk, gdu -npsx, du -sx and ncdu (when installed), round by
# round, with peak memory per entry. The last lines are ROW lines for Benchmarks/compare-all.
#   Benchmarks/Scanner/compare.sh [--rounds N] [--entries N] [--before BUILD_DIR] [--sweep] [TREE...]
# --before BUILD_DIR also times BUILD_DIR/Tools/Scan/qel-scan (an earlier build) in the same run;
# --sweep adds the Google Benchmark sweep of the scan amount.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
rounds=3
entries=1000000
sweep=0
before=()
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --before) before=(--before "$2/Tools/Scan/qel-scan"); shift 2 ;;
    --sweep) sweep=1; shift ;;
    --no-sweep) sweep=0; shift ;;
    *) extra+=("$1"); shift ;;
  esac
done
tree=${QEL_SCAN_BENCH_TREE:-/tmp/qel-scan-bench-tree-$entries}
for tool in gdu du python3 cmake; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target qel-scan qel-plain-walk qel-peak-memory ScannerBenchmark >/dev/null

if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  echo "making $tree ..."
  python3 "$here/make-tree.py" "$tree" "$entries" >/dev/null
  touch "$tree/.complete"
fi

trees=("$tree")
[ ${#extra[@]} -gt 0 ] && trees=("${extra[@]}")

if [ "$sweep" = 1 ]; then
  echo "scan amount sweep on ${trees[0]}:"
  QEL_SCAN_BENCH_ROOT=${trees[0]} "$build/Benchmarks/Scanner/ScannerBenchmark" \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|Benchmark"
fi

python3 "$here/measure.py" --qel-scan "$build/Tools/Scan/qel-scan" --plain-walk "$build/Benchmarks/Scanner/qel-plain-walk" \
  --launcher "$build/Benchmarks/Scanner/qel-peak-memory" --threads 8 --rounds "$rounds" "${before[@]}" "${trees[@]}"
