#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix, and checks the moved tree: what
# lies where, relative runpaths that ldd follows to every private library, and the notification
# program and the daemon run from there (the program with the moved tree's layout files).
# Arguments: the cmake program, the build folder.
set -euo pipefail
CMAKE=$1 BUILD=$2
WORK=$(mktemp -d /tmp/qel-install-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  exec 7>&- 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Waits (with a deadline for a loaded machine) until FILE holds the fixed text PATTERN.
wait_for() {
  local file=$1 pattern=$2 deadline=$((SECONDS + 60))
  until grep -qF -- "$pattern" "$file" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

"$CMAKE" --install "$BUILD" --prefix "$WORK/first" > "$WORK/install.log"
mv "$WORK/first" "$WORK/moved"
P=$(readlink -f "$WORK/moved")
unset LD_LIBRARY_PATH QEL_RESOURCES_DIR DISPLAY

# What goes where.
programs=("$P/bin/QelNotificationCenter" "$P/sbin/QelDaemon")
for tool in qel-notification-peer qel-archive qel-codesign qel-daemon-client qel-scan; do programs+=("$P/bin/$tool"); done
for f in "${programs[@]}"; do [ -x "$f" ] || fail "$f is not installed"; done
for f in Layouts/NotificationView.json Layouts/PopUpButtonWindowBaseController.json en.lproj/Localizable.strings; do
  [ -f "$P/share/qel/$f" ] || fail "share/qel/$f is not installed"
done
mapfile -t libraries < <(find "$P/lib/qel" -maxdepth 1 -name '*.so' | sort)
[ "${#libraries[@]}" -gt 0 ] || fail "no library in lib/qel"
[ -z "$(find "$P" -path "$P/lib/qel" -prune -o -name '*.so' -print)" ] || fail "libraries outside lib/qel"

# Relative runpaths only, and ldd finds every private library through them, in the moved tree.
runpath() { readelf -d "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p'; }
for f in "${programs[@]}"; do
  [ "$(runpath "$f")" = '$ORIGIN/../lib/qel' ] || fail "$f has runpath '$(runpath "$f")'"
done
for f in "${libraries[@]}"; do
  [ "$(runpath "$f")" = '$ORIGIN' ] || fail "$f has runpath '$(runpath "$f")'"
done
private=" $(for f in "${libraries[@]}"; do basename "$f"; done | tr '\n' ' ') "
for f in "${programs[@]}" "${libraries[@]}"; do
  out=$(ldd "$f") || { fail "ldd $f failed"; continue; }
  if grep -q 'not found' <<<"$out"; then fail "$f: $(grep 'not found' <<<"$out" | tr -s ' \t' ' ')"; fi
  while read -r name _ path _; do
    case "$private" in
      *" $name "*) [ "$(readlink -f "$path")" = "$P/lib/qel/$name" ] || fail "$f loads $name from $path" ;;
    esac
  done <<<"$out"
  ! grep -qF "$BUILD" <<<"$out" || fail "$f loads from the build folder"
done

# The notification program with its peer. The moved tree's layout gets an identifier of its own
# for the action button: the headless click finds it only if the program reads the moved layouts.
sed -i 's/"identifier": "actionButton"/"identifier": "installedActionButton"/' "$P/share/qel/Layouts/NotificationView.json"
grep -qF installedActionButton "$P/share/qel/Layouts/NotificationView.json" || fail "the layout did not change"
mkdir -p "$WORK/home" "$WORK/services" "$WORK/tools" "$WORK/platform/Applications"
export HOME=$WORK/home QEL_SERVICE_DIR=$WORK/services QEL_TOOL_ROOT=$WORK/tools QEL_PLATFORM_ROOT=$WORK/platform
export QEL_PRIVILEGED_SERVICE_DIR=$WORK/privileged-services QEL_MAIN_APP_LOG=$WORK/main-app.log
export QEL_HEADLESS=1 QEL_HEADLESS_CLICK=installedActionButton QEL_HEADLESS_CLICK_DELAY=0
mkfifo "$WORK/peer.in"
"$P/bin/qel-notification-peer" < "$WORK/peer.in" > "$WORK/peer.out" 2> "$WORK/peer.err" &
PIDS+=($!)
exec 7> "$WORK/peer.in"
"$P/bin/QelNotificationCenter" > "$WORK/program.out" 2>&1 &
PIDS+=($!)
if wait_for "$WORK/peer.out" '"received":"setupConnection"'; then
  echo '{"call":"registerRemoteHandlerForNotificationIdentifier:","identifier":"junk-1"}' >&7
  echo '{"call":"scheduleWithNotification:","notification":{"class":"QelDefaultNotification","identifier":"junk-1","type":1,"title":"Junk found","inforamtiveText":"2.1 GB","actionButtonTitle":"Clean"}}' >&7
  wait_for "$WORK/peer.out" '"received":"handleActionForNotification:"' ||
    fail "the installed program did not answer with the moved layout: $(cat "$WORK/peer.out" "$WORK/program.out")"
else
  fail "the installed program did not connect to its peer: $(cat "$WORK/peer.err" "$WORK/program.out")"
fi

# The daemon, as root: it serves a client signed for its requirement, libraries and all.
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the daemon's part is skipped" >&2
  [ "$failures" -eq 0 ] && exit 77
  exit 1
fi
KEYS=$WORK/keys
"$P/bin/qel-codesign" keygen "$KEYS" > /dev/null
mkdir -p "$WORK/client/bin" "$WORK/client/lib/qel" "$QEL_PLATFORM_ROOT/Library/Preferences"
cp "$P/bin/qel-daemon-client" "$WORK/client/bin/"
ldd "$P/bin/qel-daemon-client" | awk '$2 == "=>" {print $3}' | while read -r lib; do
  case "$(readlink -f "$lib")" in "$P/lib/qel/"*) cp "$lib" "$WORK/client/lib/qel/" ;; esac
done
"$P/bin/qel-codesign" sign --identifier com.jx.qel.Qel --key "$KEYS/signing.key" "$WORK/client/bin/qel-daemon-client" \
  "$WORK"/client/lib/qel/*.so > /dev/null
"$P/bin/qel-codesign" requirement --identifier com.jx.qel.Qel --key "$KEYS/signing.pub" \
  "$QEL_PLATFORM_ROOT/Library/Preferences/com.jx.qel.QelDaemon.plist" > /dev/null
mkdir -p "$QEL_PRIVILEGED_SERVICE_DIR" && chmod 755 "$QEL_PRIVILEGED_SERVICE_DIR"
"$P/sbin/QelDaemon" > "$WORK/daemon.out" 2>&1 &
PIDS+=($!)
deadline=$((SECONDS + 60))
until [ -S "$QEL_PRIVILEGED_SERVICE_DIR/com.jx.qel.DaemonServer" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
answer=$("$WORK/client/bin/qel-daemon-client" check 2>&1 || true)
[ "$answer" = '{"available":true}' ] || fail "the installed daemon answered '$answer': $(cat "$WORK/daemon.out")"

[ "$failures" -eq 0 ] || exit 1
echo "installed, moved and run from $P"
