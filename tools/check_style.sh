#!/usr/bin/env bash
# Checks names and layout of the project's C++ sources: file names are
# lower_snake_case, clang-format-14 would change nothing, and clang-tidy-14
# finds no naming fault (.clang-tidy; rules in docs/style.md).
# Usage: check_style.sh [BUILD_DIR]  (default build; it must hold
# compile_commands.json, so configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON).
# JOBS (default 2) sets how many clang-tidy processes run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-2}
status=0
for tool in clang-format-14 clang-tidy-14; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (tools/deps.sh)"; exit 1; }
done

# Only tracked project sources; build trees and generated files are not tracked.
mapfile -t files < <(git ls-files -- 'app/*.cpp' 'app/*.h' 'icq/*.cpp' 'icq/*.h' 'platform/*.cpp' \
  'platform/*.h' 'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h' 'tests/*.cpp' 'tests/*.h')
if ((${#files[@]} == 0)); then
  echo "no sources found"
  exit 1
fi

echo "-- file names"
bad_names=$(printf '%s\n' "${files[@]}" | grep -Ev '(^|/)[a-z][a-z0-9_]*\.(cpp|h)$' || true)
if [ -n "$bad_names" ]; then
  echo "not lower_snake_case:"
  echo "$bad_names"
  status=1
fi

echo "-- clang-format"
unformatted=()
for f in "${files[@]}"; do
  clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if ((${#unformatted[@]})); then
  echo "clang-format-14 would change (run clang-format-14 -i on them):"
  printf '  %s\n' "${unformatted[@]}"
  status=1
fi

echo "-- clang-tidy (naming)"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "$build/compile_commands.json is missing"
  exit 1
fi
# Headers are checked through the sources that include them (HeaderFilterRegex);
# sources outside the build (bench, fuzz targets) borrow a neighbour's flags.
start=$(date +%s)
out=$(printf '%s\n' "${files[@]}" | grep '\.cpp$' |
  xargs -P"$jobs" -n4 clang-tidy-14 -p "$build" --quiet \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-I"$PWD" 2>&1 || true)
faults=$(grep -E '(warning|error): ' <<<"$out" | sort -u || true)
echo "clang-tidy took $(($(date +%s) - start)) s"
if [ -n "$faults" ]; then
  echo "$faults"
  status=1
fi
((status == 0)) && echo "style ok"
exit "$status"
