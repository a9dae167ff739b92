# Sourced by compare.sh and profile.sh after $build is built: a private root with a signing key,
# the client and its own libraries signed like it, the daemon's requirement and the settings
# that point the daemon and its client there. Removed on exit.
root=$(mktemp -d /tmp/qel-daemon-bench.XXXXXX)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
mkdir -p "$root/platform/Library/Preferences" "$root/services" "$root/home" "$root/tmp"
# Logging stays off (no log file), as for the minimal server.
"$build/Tools/CodeSign/qel-codesign" keygen "$root/keys" >/dev/null
cp "$build/Tools/DaemonClient/qel-daemon-client" "$root/qel-daemon-client"
sign=("$build/Tools/CodeSign/qel-codesign" sign --identifier com.jx.qel.Qel --key "$root/keys/signing.key")
"${sign[@]}" "$root/qel-daemon-client" >/dev/null
# The client's own libraries are signed like it (system libraries need no signature).
ldd "$root/qel-daemon-client" | awk '{print $3}' | grep -F "$build/" | while read -r lib; do "${sign[@]}" "$lib" >/dev/null; done
"$build/Tools/CodeSign/qel-codesign" requirement --identifier com.jx.qel.Qel --key "$root/keys/signing.pub" \
  "$root/platform/Library/Preferences/com.jx.qel.QelDaemon.plist" >/dev/null
export QEL_PLATFORM_ROOT="$root/platform" QEL_PRIVILEGED_SERVICE_DIR="$root/services" QEL_SERVICE_DIR="$root/services"
export HOME="$root/home" TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/home"

