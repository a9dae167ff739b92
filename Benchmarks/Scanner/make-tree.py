#!/usr/bin/env python3
"""Writes a reproducible folder tree for the scanner benchmark: nested folders of uneven width
and depth, files of mixed (sparse) sizes, some hidden files and links. Prints the entry count."""
import os
import random
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make-tree.py ROOT [ENTRIES]")
    root = sys.argv[1]
    target = int(sys.argv[2]) if len(sys.argv) > 2 else 250_000
    rng = random.Random(12)
    os.makedirs(root, exist_ok=True)
    entries = 0
    pending = [(root, 0)]
    while pending and entries < target:
        folder, depth = pending.pop(rng.randrange(len(pending)) if depth_first(rng) else 0)
        files = rng.choice((0, 3, 8, 20, 40, 120, 400))
        subfolders = 0 if depth >= 9 else rng.choice((0, 1, 2, 3, 5, 8, 12))
        for i in range(files):
            name = ("." if i % 17 == 0 else "") + f"file{i}" + rng.choice((".txt", ".c", ".json", "", ".tar.gz"))
            fd = os.open(os.path.join(folder, name), os.O_CREAT | os.O_WRONLY, 0o644)
            os.ftruncate(fd, rng.choice((0, 12, 900, 4096, 70_000, 1_500_000)))
            os.close(fd)
            entries += 1
        if files and rng.random() < 0.1:
            os.symlink("..", os.path.join(folder, "up-link"))
            entries += 1
        for i in range(subfolders):
            sub = os.path.join(folder, f"folder{i}")
            os.mkdir(sub)
            entries += 1
            pending.append((sub, depth + 1))
    print(entries)


def depth_first(rng):
    return rng.random() < 0.5


if __name__ == "__main__":
    main()
