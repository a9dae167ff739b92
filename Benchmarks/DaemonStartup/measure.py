#!/usr/bin/env python3
"""Runs qel-startup-timer for a number of rounds and prints one JSON object with the median and
fastest start-up to first answered check (ms) and the median idle RSS of the server (KiB).

  measure.py TIMER ROUNDS SOCKET IDLE CLIENT... -- SERVER..."""
import json
import statistics
import subprocess
import sys


def main():
    timer, rounds, socket_path, idle, *rest = sys.argv[1:]
    startups, rss = [], []
    for _ in range(int(rounds)):
        out = subprocess.run([timer, socket_path, idle, *rest], capture_output=True, text=True)
        if out.returncode != 0:
            raise SystemExit(f"measure.py: {' '.join(rest)} gave no answer: {out.stderr.strip()}")
        ms, kib = out.stdout.split()
        startups.append(float(ms))
        rss.append(int(kib))
    print(json.dumps({"startup_ms": statistics.median(startups), "startup_ms_min": min(startups),
                      "idle_rss_kib": statistics.median(rss)}))


if __name__ == "__main__":
    main()
