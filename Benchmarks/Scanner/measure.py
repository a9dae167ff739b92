#!/usr/bin/env python3
"""Times qel-scan (all cores and one thread), gdu -npsx and du -sx on the same warm trees,
interleaved round by round, and prints one table per tree: median and best wall time, the
ratio to gdu, peak resident memory and, for qel-scan, peak memory per entry."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

LAUNCHER = None


def run(argv):
    """Wall seconds, peak RSS in KiB and standard output of one run, measured by the launcher."""
    with tempfile.NamedTemporaryFile("r") as figures:
        done = subprocess.run([LAUNCHER, figures.name, *argv], stdout=subprocess.PIPE)
        if done.returncode != 0:
            sys.exit(f"failed: {' '.join(argv)}")
        wall, rss = figures.read().split()
    return float(wall), int(rss), done.stdout.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qel-scan", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("trees", nargs="+")
    args = parser.parse_args()
    global LAUNCHER
    LAUNCHER = args.launcher
    cores = os.cpu_count() or 1

    with tempfile.TemporaryDirectory() as empty:
        baseline = min(run([args.qel_scan, empty])[1] for _ in range(3))

    for tree in args.trees:
        tools = [
            (f"qel-scan ({cores} threads)", [args.qel_scan, "--threads", str(cores), tree]),
            ("qel-scan (1 thread)", [args.qel_scan, "--threads", "1", tree]),
            ("gdu -npsx", ["gdu", "-npsx", tree]),
            ("du -sx", ["du", "-sx", tree]),
        ]
        results = {name: [] for name, _ in tools}
        entries = None
        for name, argv in tools:  # warm-up, untimed
            _, _, out = run(argv)
            if name.startswith("qel-scan") and entries is None:
                entries = json.loads(out.splitlines()[0])["progress"]
        for _ in range(args.rounds):
            for name, argv in tools:
                wall, rss, _ = run(argv)
                results[name].append((wall, rss))

        gdu = statistics.median(w for w, _ in results["gdu -npsx"])
        print(f"\n{tree}: {entries} entries, {args.rounds} rounds, load {os.getloadavg()[0]:.1f} on {cores} cores")
        print(f"{'tool':<24}{'median s':>10}{'best s':>10}{'gdu/tool':>10}{'peak MiB':>10}{'B/entry':>10}")
        for name, _ in tools:
            walls = [w for w, _ in results[name]]
            rss = max(r for _, r in results[name])
            median = statistics.median(walls)
            per_entry = f"{(rss - baseline) * 1024 / entries:.0f}" if name.startswith("qel-scan") and entries else "-"
            print(f"{name:<24}{median:>10.3f}{min(walls):>10.3f}{gdu / median:>10.2f}{rss / 1024:>10.1f}{per_entry:>10}")
    print(f"\nB/entry: qel-scan's peak resident memory less that of a scan of an empty folder "
          f"({baseline / 1024:.1f} MiB), per entry found.")


if __name__ == "__main__":
    main()
