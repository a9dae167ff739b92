#!/bin/sh
# Fails when a program or library of the build folder has an empty runpath entry (a leading,
# trailing or doubled colon, or an empty runpath): the loader searches an empty entry as the
# working folder, and a root daemon must never load from there.
# Argument: the build folder.
set -u
BUILD=$1
status=0
checked=0
for f in $(find "$BUILD" -type f \( -name '*.so' -o -perm -u+x \) ! -path '*/CMakeFiles/*'); do
  [ "$(head -c 4 "$f")" = "$(printf '\177ELF')" ] || continue
  checked=$((checked + 1))
  tags=$(readelf -d "$f" 2>/dev/null | grep -E '\((RUNPATH|RPATH)\)') || continue
  printf '%s\n' "$tags" | sed 's/.*\[\(.*\)\]$/\1/' | while IFS= read -r path; do
    case ":$path:" in
      *::*) echo "$f: runpath '$path' has an empty entry" ;;
    esac
  done | grep . >&2 && status=1
done
# A build folder with nothing in it would pass without having shown anything.
[ "$checked" -gt 0 ] || { echo "no program or library in $BUILD" >&2; status=1; }
exit $status
