#!/usr/bin/env python3
"""Runs qel-startup-timer for a number of rounds over one or more servers, round by round in
turn, so that a change of the machine's load falls on all of them alike, and prints one JSON
object: for each server's name, the median and fastest start-up to first answered check (ms),
the median idle RSS of the server (KiB) and the median processor time the server used (ms).

  measure.py TIMER ROUNDS IDLE NAME SOCKET CLIENT... -- SERVER... [';;' NAME SOCKET CLIENT... -- SERVER...]..."""
import json
import statistics
import subprocess
import sys


def main():
    timer, rounds, idle, *rest = sys.argv[1:]
    servers, current = [], []
    for arg in rest + [";;"]:
        if arg == ";;":
            name, socket_path, *command = current
            servers.append((name, socket_path, command))
            current = []
        else:
            current.append(arg)
    runs = {name: {"startup": [], "rss": [], "cpu": []} for name, _, _ in servers}
    for _ in range(int(rounds)):
        for name, socket_path, command in servers:
            out = subprocess.run([timer, socket_path, idle, *command], capture_output=True, text=True)
            if out.returncode != 0:
                raise SystemExit(f"measure.py: {' '.join(command)} gave no answer: {out.stderr.strip()}")
            ms, kib, cpu = out.stdout.split()
            runs[name]["startup"].append(float(ms))
            runs[name]["rss"].append(int(kib))
            runs[name]["cpu"].append(float(cpu))
    print(json.dumps({name: {"startup_ms": statistics.median(run["startup"]), "startup_ms_min": min(run["startup"]),
                             "idle_rss_kib": statistics.median(run["rss"]), "cpu_ms": statistics.median(run["cpu"])}
                      for name, run in runs.items()}))


if __name__ == "__main__":
    main()
