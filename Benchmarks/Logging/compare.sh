#!/usr/bin/env bash
# MLog beside an asynchronous spdlog file logger, in one run of a Release build: what one call
# costs the calling thread (a text message, and a format with a text and a number), and how long
# 10,000 lines take until they are in the file. Prints the
# medians of N repetitions, run in random order so that a change in the machine's load hits both
# loggers alike, and, last, ROW lines that Benchmarks/compare-all collects.
#   Benchmarks/Logging/compare.sh [--repetitions N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
repetitions=11
while [ $# -gt 0 ]; do
  case "$1" in
    --repetitions) repetitions=$2; shift 2 ;;
    *) echo "usage: $0 [--repetitions N]" >&2; exit 2 ;;
  esac
done

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target LoggingBenchmarks >/dev/null

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/Benchmarks/Logging/LoggingBenchmarks" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"

python3 - "$out" "$repetitions" <<'EOF'
import json
import os
import sys

SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
medians = {}
with open(sys.argv[1]) as f:
    for b in json.load(f)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name = b["run_name"].split("/iterations:")[0].split("/manual_time")[0]
            scale = SCALE[b["time_unit"]]
            medians[name] = (b["real_time"] * scale, b["cpu_time"] * scale)

ours, peer = medians["MLog_CallerSide/log_file"], medians["Spdlog_CallerSide"]
bare = medians["MLog_CallerSide/no_log_file"]
formatted, peerFormatted = medians["MLog_CallerSideFormat"], medians["Spdlog_CallerSideFormat"]
fill, peerFill = medians["MLog_Throughput"][0] / 1e6, medians["Spdlog_Throughput"][0] / 1e6
load = os.getloadavg()
print(f"logging: medians of {sys.argv[2]} repetitions, load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
print(f"{'what':<42}{'MLog':>16}{'spdlog async':>16}{'MLog/spdlog':>13}")
print(f"{'caller side per line, wall (CPU)':<42}{f'{ours[0]:.0f} ({ours[1]:.0f}) ns':>16}{f'{peer[0]:.0f} ({peer[1]:.0f}) ns':>16}{ours[0] / peer[0]:>13.2f}")
print(f"{'the same, format form (a text and a number)':<42}{f'{formatted[0]:.0f} ({formatted[1]:.0f}) ns':>16}{f'{peerFormatted[0]:.0f} ({peerFormatted[1]:.0f}) ns':>16}{formatted[0] / peerFormatted[0]:>13.2f}")
print(f"{'caller side per line without the log file':<42}{f'{bare[0]:.0f} ({bare[1]:.0f}) ns':>16}{'':>16}{'':>13}")
print(f"{'10,000 lines until they are in the file':<42}{f'{fill:.2f} ms':>16}{f'{peerFill:.2f} ms':>16}{fill / peerFill:>13.2f}")
print(f"{'lines per second into the file':<42}{f'{1e4 / fill / 1e3:.2f} M':>16}{f'{1e4 / peerFill / 1e3:.2f} M':>16}")
print(f"ROW log-caller-per-line\t{ours[0]:.0f}\tspdlog-async\t{peer[0]:.0f}\tns")
print(f"ROW log-caller-per-line-format-form\t{formatted[0]:.0f}\tspdlog-async\t{peerFormatted[0]:.0f}\tns")
print(f"ROW log-10000-lines-into-file\t{fill:.2f}\tspdlog-async\t{peerFill:.2f}\tms")
EOF
