#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build,
# the ASan+UBSan build, the TSan build of the library, and each fuzz target
# for a short while.
# FUZZ_SECONDS (default 20) sets the fuzz time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Compile through ccache when it is installed; paths relative to the checkout,
# so clones in other folders share the cache.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "== build (g++)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${launcher[@]}" >/dev/null
cmake --build build -j"$jobs"
echo "== tests (g++)"
ctest --test-dir build --output-on-failure -j"$jobs"
echo "== sandbox tests"; python3 -m unittest discover -s tests/sandbox -v
echo "== style (names, layout)"
JOBS="$jobs" bash tools/check_style.sh build

echo "== build (clang, ASan+UBSan)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPARROTINE_SANITIZE=address,undefined "${launcher[@]}" >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests (ASan+UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== build (clang, TSan; the library's threaded suites)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPARROTINE_SANITIZE=thread -DPARROTINE_APP=OFF "${launcher[@]}" >/dev/null
cmake --build build-tsan -j"$jobs"
echo "== tests (TSan)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs"

echo "== fuzz targets"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPARROTINE_FUZZ=ON -DPARROTINE_TESTS=OFF -DPARROTINE_APP=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$jobs"
seconds=${FUZZ_SECONDS:-20}
for target in build-fuzz/tools/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  [ -d "tools/fuzz/corpus/$name" ] && cp -r "tools/fuzz/corpus/$name/." "$corpus/"
  echo "-- $name (${seconds}s)"
  set +e
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" >"$corpus.log" 2>&1
  status=$?
  set -e
  grep -E "^(stat::number_of_executed_units|SUMMARY|==[0-9]+==ERROR)" "$corpus.log" || true
  [ "$status" -eq 0 ] || tail -n 40 "$corpus.log"
  rm -f "$corpus.log"
  rm -rf "$corpus"
  if [ "$status" -ne 0 ]; then echo "fuzz target $name failed"; exit 1; fi
done
echo "== all tests passed"
