#!/usr/bin/env bash
# Builds qel-scan and the scanner benchmark (Release), makes the benchmark tree once, then times
# qel-scan, gdu -npsx and du -sx side by side on that tree and on /usr, and sweeps the scan
# amount with the Google Benchmark program.
#   Benchmarks/Scanner/compare.sh [--rounds N] [--entries N] [--no-sweep] [TREE...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
tree=${QEL_SCAN_BENCH_TREE:-/tmp/qel-scan-bench-tree}
rounds=5
entries=250000
sweep=1
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --no-sweep) sweep=0; shift ;;
    *) extra+=("$1"); shift ;;
  esac
done
for tool in gdu du python3 cmake; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target qel-scan ScannerBenchmark qel-peak-memory >/dev/null

if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  echo "making $tree ..."
  python3 "$here/make-tree.py" "$tree" "$entries" >/dev/null
  touch "$tree/.complete"
fi

trees=("$tree" /usr)
[ ${#extra[@]} -gt 0 ] && trees=("${extra[@]}")
python3 "$here/measure.py" --qel-scan "$build/Tools/Scan/qel-scan" \
  --launcher "$build/Benchmarks/Scanner/qel-peak-memory" --rounds "$rounds" "${trees[@]}"

if [ "$sweep" = 1 ]; then
  echo
  echo "scan amount sweep on $tree:"
  QEL_SCAN_BENCH_ROOT=$tree "$build/Benchmarks/Scanner/ScannerBenchmark" \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|Benchmark"
fi
