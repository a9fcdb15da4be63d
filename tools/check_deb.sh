#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it with dpkg-deb -x
# into a temporary folder and runs the packaged program from there with no
# display: --help must list what the man page lists, and a headless run
# must get as far as a refused connection (exit 1).
# lintian, when installed, must find no error.
# Usage: check_deb.sh BUILD_DIR. Exit 77 (skipped) without dpkg-deb.
set -uo pipefail
build=$1
for tool in dpkg-deb cpack; do
  if ! command -v $tool >/dev/null; then
    echo "$tool is not installed: skipped"
    exit 77
  fi
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

cmake --build "$build" --target parrotine parrotine_package_files >"$dir/build.log" 2>&1 ||
  fail "build: $(tail -5 "$dir/build.log")"
(cd "$build" && cpack -G DEB -B "$dir/out") >"$dir/cpack.log" 2>&1 ||
  fail "cpack: $(tail -5 "$dir/cpack.log")"
deb=$(ls "$dir"/out/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no .deb made"
# lintian: no errors (warnings and infos are printed, not fatal).
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$dir/lintian" 2>&1 || fail "lintian: $(cat "$dir/lintian")"
  cat "$dir/lintian"
fi
dpkg-deb -x "$deb" "$dir/root" || fail "dpkg-deb -x $deb"
root=$dir/root
exe=$root/usr/bin/parrotine
[ -x "$exe" ] || fail "no usr/bin/parrotine in the package"
for f in usr/share/man/man1/parrotine.1.gz usr/lib/systemd/system/parrotine.service \
  usr/lib/systemd/system/parrotine@.service usr/share/doc/parrotine/copyright; do
  [ -f "$root/$f" ] || fail "no $f in the package"
done
for unit in parrotine.service parrotine@.service; do
  grep -q '^ExecStart=/usr/bin/parrotine ' "$root/usr/lib/systemd/system/$unit" ||
    fail "$unit does not start /usr/bin/parrotine"
done

# No display of any kind.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XAUTHORITY)
"${nodisplay[@]}" "$exe" --help >"$dir/help" 2>&1 || fail "--help: $(cat "$dir/help")"
grep -q '^Usage: parrotine' "$dir/help" || fail "--help printed: $(cat "$dir/help")"
# Every option of --help is in the man page.
gzip -dc "$root/usr/share/man/man1/parrotine.1.gz" | sed 's/\\-/-/g' >"$dir/man"
for option in $(grep -oE -- '--[a-z][a-z-]+' "$dir/help" | sort -u); do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" "$dir/man" || fail "$option is not in the man page"
done

# Headless: signs on to a port where nothing listens, so the login fails.
PARROTINE_PASSWORD=x timeout 60 "${nodisplay[@]}" "$exe" --headless --uin 1 \
  --server 127.0.0.1:9 --no-direct --table "$dir/base.orb" >"$dir/run" 2>&1
code=$?
[ $code -eq 1 ] || fail "headless run ended with $code: $(cat "$dir/run")"
grep -q 'connection failed' "$dir/run" || fail "headless run: $(cat "$dir/run")"
echo "ok: $(basename "$deb")"
