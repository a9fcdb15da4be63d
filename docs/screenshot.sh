#!/usr/bin/env bash
# Takes docs/screenshot.png: the window under Xvfb (bash docs/screenshot.sh).
# Needs a build (build/app/parrotine), xvfb-run and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${PARROTINE_EXE:-build/app/parrotine}
out=${1:-docs/screenshot.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 400 x 560 screen: the 245 x 480 window sits at its centre.
xvfb-run -a -s "-screen 0 400x560x24" bash -c '
  "$0" --table "$1/base.orb" 2>"$1/window.log" &
  pid=$!
  sleep 3
  import -window root "$1/root.png"
  kill "$pid"
  wait "$pid" || true
' "$exe" "$work"
convert "$work/root.png" -crop 245x480+77+40 +repage "$out"
echo "wrote $out"
