#!/usr/bin/env python3
"""Times qel-scan (8 threads), the plain parallel walk, gdu -npsx, du -sx and ncdu (when
installed) on the same warm trees, interleaved round by round, and prints one table per tree:
median and best wall time, the ratio to qel-scan, peak resident memory and peak memory per
entry (less the memory of a run on an empty folder). The last lines are ROW lines:
ROW <name>\t<ours>\t<peer>\t<peer's>\t<unit>."""
import argparse
import json
import os
import shutil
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
    parser.add_argument("--plain-walk", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--before", help="an earlier qel-scan, measured beside this one")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--label", default="scanner-8-threads")
    parser.add_argument("trees", nargs="+")
    args = parser.parse_args()
    global LAUNCHER
    LAUNCHER = args.launcher
    threads = str(args.threads)
    rows = []

    ours = f"qel-scan ({threads} threads)"
    tools = [(ours, lambda tree: [args.qel_scan, "--threads", threads, tree])]
    if args.before:
        tools.append((f"before ({threads} threads)", lambda tree: [args.before, "--threads", threads, tree]))
    tools += [
        ("plain walk", lambda tree: [args.plain_walk, "--threads", threads, tree]),
        ("gdu -npsx", lambda tree: ["gdu", "-npsx", tree]),
        ("du -sx", lambda tree: ["du", "-sx", tree]),
    ]
    if shutil.which("ncdu"):
        tools.append(("ncdu -0x", lambda tree: ["ncdu", "-0", "-x", "-o", "/dev/null", tree]))
    peer_names = {"plain walk": "plain-walk", "gdu -npsx": "gdu", "du -sx": "du", "ncdu -0x": "ncdu",
                  f"before ({threads} threads)": "before"}

    with tempfile.TemporaryDirectory() as empty:
        baseline = {name: min(run(argv(empty))[1] for _ in range(3)) for name, argv in tools}

    for tree in args.trees:
        results = {name: [] for name, _ in tools}
        sizes = {}
        for name, argv in tools:  # warm-up, untimed
            _, _, out = run(argv(tree))
            if out.startswith("{"):
                sizes[name] = json.loads(out.splitlines()[0])
        entries = sizes[ours]["progress"]
        for _ in range(args.rounds):
            for name, argv in tools:
                wall, rss, _ = run(argv(tree))
                results[name].append((wall, rss))

        mine = statistics.median(w for w, _ in results[ours])
        print(f"\n{tree}: {entries} entries, {args.rounds} rounds, load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        print(f"{'tool':<24}{'median s':>10}{'best s':>10}{'tool/ours':>10}{'peak MiB':>10}{'B/entry':>10}")
        per_entry = {}
        for name, _ in tools:
            walls = [w for w, _ in results[name]]
            rss = max(r for _, r in results[name])
            per_entry[name] = (rss - baseline[name]) * 1024 / entries
            median = statistics.median(walls)
            print(f"{name:<24}{median:>10.3f}{min(walls):>10.3f}{median / mine:>10.2f}{rss / 1024:>10.1f}{per_entry[name]:>10.0f}")
            if name != ours:
                rows.append((f"{args.label}-{tree_label(entries)}", mine, peer_names[name], median, "s"))
        rows.append((f"scanner-bytes-per-entry-{tree_label(entries)}", per_entry[ours], "gdu", per_entry["gdu -npsx"], "B"))
        exact = {name: s["size"] for name, s in sizes.items() if name in (ours, "plain walk")}
        verdict = "agree" if len(set(exact.values())) == 1 else f"DIFFER {exact}"
        print(f"sizes of qel-scan and the plain walk (bytes, not blocks): {verdict}")
    print("\nB/entry: peak resident memory less that of the same tool on an empty folder, per entry found.")
    for row in rows:
        print("ROW " + "\t".join(f"{v:.3f}" if isinstance(v, float) else str(v) for v in row))


def tree_label(entries):
    if entries >= 950_000:
        return f"{round(entries / 1_000_000)}M"
    return f"{round(entries / 1000)}k"


if __name__ == "__main__":
    main()
