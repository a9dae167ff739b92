#!/bin/sh
# Fails when one of the given programs or libraries has an empty runpath entry (a leading,
# trailing or doubled colon, or an empty runpath): the loader searches an empty entry as the
# working folder, and a root daemon must never load from there.
# Arguments: the files the build made (named by the build, not found by a search of the build
# folder, where an older build's files may linger).
set -u
status=0
[ $# -gt 0 ] || { echo "no program or library given" >&2; exit 1; }
for f in "$@"; do
  if [ "$(head -c 4 "$f" 2>/dev/null)" != "$(printf '\177ELF')" ]; then
    echo "$f: not a program or library of the build" >&2
    status=1
    continue
  fi
  tags=$(readelf -d "$f" 2>/dev/null | grep -E '\((RUNPATH|RPATH)\)') || continue
  printf '%s\n' "$tags" | sed 's/.*\[\(.*\)\]$/\1/' | while IFS= read -r path; do
    case ":$path:" in
      *::*) echo "$f: runpath '$path' has an empty entry" ;;
    esac
  done | grep . >&2 && status=1
done
exit $status
