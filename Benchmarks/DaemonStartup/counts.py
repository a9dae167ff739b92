#!/usr/bin/env python3
"""Counts that do not depend on the machine's load, for one start of each server up to its first
answered check and its stop: instructions (callgrind), with the dynamic loader's share and the
largest other shares by library; the relocations that the loader resolves by symbol at start and
those it only adds the load address to (LD_DEBUG=statistics); system calls (strace -f). The same for each short command given with --command (a tool's whole
run). Prints a table.

  counts.py --server NAME SOCKET CLIENT... -- SERVER... [--server ...] [--command NAME ARGV... ;;]"""
import collections
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

LOADER = "ld-linux-x86-64.so.2"


def callgrind_objects(path):
    """Instructions executed in each object (self cost), from a callgrind output file."""
    names, cost, ob, skip = {}, collections.Counter(), "?", False

    def name(value):
        match = re.match(r"\((\d+)\)(?: (.*))?", value)
        if not match:
            return value
        if match.group(2) is not None:
            names[match.group(1)] = match.group(2)
        return names.get(match.group(1), "?")

    for line in open(path):
        if line[:1].isdigit() or line[:1] in "+-*":
            if skip:  # the inclusive cost of a call, counted where it was spent
                skip = False
                continue
            parts = line.split()
            if len(parts) >= 2:
                cost[os.path.basename(ob)] += int(parts[1])
        elif line.startswith("ob="):
            ob = name(line[3:].strip())
        elif line.startswith("cob="):
            name(line[4:].strip())
        elif line.startswith("calls="):
            skip = True
    return cost


def serve(wrapper, socket_path, client, server, env=None):
    """Starts SERVER under WRAPPER, runs CLIENT until it answers, then stops the server."""
    if os.path.exists(socket_path):
        os.unlink(socket_path)
    proc = subprocess.Popen(wrapper + server, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env={**os.environ, **(env or {})})
    deadline = time.monotonic() + 120
    while not os.path.exists(socket_path):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise SystemExit(f"counts.py: {server[0]} made no socket")
        time.sleep(0.01)
    while subprocess.run(client, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        if time.monotonic() > deadline:
            raise SystemExit(f"counts.py: {client[0]} got no answer")
        time.sleep(0.01)
    # The server, not the tool around it: the tool writes its results once the server has ended.
    time.sleep(0.2)
    target = proc.pid
    try:
        children = open(f"/proc/{proc.pid}/task/{proc.pid}/children").read().split()
        if wrapper and wrapper[0] == "strace" and children:
            target = int(children[0])
    except OSError:
        pass
    os.kill(target, signal.SIGTERM)
    proc.wait(timeout=120)


def run(wrapper, command, env=None):
    subprocess.run(wrapper + command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env={**os.environ, **(env or {})})


def measure(start, work):
    """Instructions by object, loader statistics and system calls of one run of START."""
    with tempfile.TemporaryDirectory() as out:
        grind = os.path.join(out, "callgrind.out")
        start(["valgrind", "--tool=callgrind", f"--callgrind-out-file={grind}"], None)
        objects = callgrind_objects(grind)
        stats = os.path.join(out, "ld")
        start([], {"LD_DEBUG": "statistics", "LD_DEBUG_OUTPUT": stats})
        text = "".join(open(os.path.join(out, f)).read() for f in os.listdir(out) if f.startswith("ld."))
        trace = os.path.join(out, "strace")
        start(["strace", "-f", "-c", "-o", trace], None)
        calls = 0
        for line in open(trace):
            if line.strip().endswith("total"):
                calls = int(line.split()[3])

    def stat(pattern):
        found = re.findall(pattern, text)
        return int(found[0].replace(",", "")) if found else 0

    total = sum(objects.values())
    return {"instructions": total, "loader": objects.get(LOADER, 0), "objects": objects,
            "relocations": stat(r"number of relocations: *([\d,]+)"),
            "relative": stat(r"number of relative relocations: *([\d,]+)"), "syscalls": calls, "work": work}


def main():
    args, results = sys.argv[1:], {}
    while args:
        kind = args.pop(0)
        end = args.index(";;") if ";;" in args else len(args)
        spec, args = args[:end], args[end + 1:]
        if kind == "--server":
            name, socket_path, *rest = spec
            split = rest.index("--")
            client, server = rest[:split], rest[split + 1:]
            results[name] = measure(lambda w, e: serve(w, socket_path, client, server, e), "start to first check")
        elif kind == "--command":
            name, *command = spec
            results[name] = measure(lambda w, e: run(w, command, e), "whole run")
        else:
            raise SystemExit(__doc__)
    print(f"{'':<18} {'instructions':>13} {'in the loader':>18} {'by symbol':>10} {'relative':>9} {'syscalls':>9}")
    for name, r in results.items():
        share = 100 * r["loader"] / r["instructions"] if r["instructions"] else 0
        print(f"{name:<18} {r['instructions']:>13,} {r['loader']:>11,} {share:5.1f}% {r['relocations']:>10,}"
              f" {r['relative']:>9,} {r['syscalls']:>9}")
    for name, r in results.items():
        top = ", ".join(f"{o} {100 * c / r['instructions']:.1f}%" for o, c in r["objects"].most_common(6))
        print(f"  {name} ({r['work']}): {top}")


if __name__ == "__main__":
    main()
