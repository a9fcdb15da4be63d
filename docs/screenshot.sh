#!/usr/bin/env bash
# Takes docs/screenshot.png: the window under Xvfb with a small window
# manager (twm) for the title bar. Needs a build (build/app/parrotine),
# xvfb-run, twm, x11-utils and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${PARROTINE_EXE:-build/app/parrotine}")
out=$(realpath -m "${1:-docs/screenshot.png}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 480x640x24" bash -c '
  exe=$1 work=$2 out=$3
  twm >/dev/null 2>&1 &
  sleep 1
  cd "$work" && "$exe" 2>"$work/window.log" &
  pid=$!
  id=""
  for _ in $(seq 50); do
    id=$(xwininfo -root -tree | awk "/\"Parrotine v1.4\"/ {print \$1; exit}")
    [ -n "$id" ] && break
    sleep 0.2
  done
  sleep 1
  [ -n "$id" ] && import -frame -window "$id" "$out"
  kill "$pid"
  wait "$pid" || true
  [ -n "$id" ]
' bash "$exe" "$work" "$out"
echo "wrote $out"
