#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang into build-fuzz/ and runs
# each from a fresh copy of its seed corpus (tests/fuzz/corpus/<target>); fails
# when a target finds a crash. Two targets run at a time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target: the argument, else SORVANE_FUZZ_SECONDS, else 30.
# TARGET: ini, links, http_date, url, mask, cookies (default: all). A crashing input is
# kept as build-fuzz/artifacts/<target>-crash-*; the output of each run is in
# build-fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${SORVANE_FUZZ_SECONDS:-30}
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  SECONDS_EACH=$1
  shift
fi
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=(ini links http_date url mask cookies)
fi
BUILD_DIR=${SORVANE_FUZZ_BUILD_DIR:-build-fuzz}

# The build's own packages and clang with its libFuzzer.
# shellcheck source=scripts/packages.sh
. scripts/packages.sh
install_missing "${SORVANE_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

echo "==> Configuring and building the fuzz targets in $BUILD_DIR"
# The fuzz preset: clang, libFuzzer's coverage, ASan and UBSan.
cmake --preset fuzz -S . -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target sorvane_fuzzers

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
mkdir -p "$BUILD_DIR/logs" "$BUILD_DIR/artifacts"

run_target() {
  local target=$1
  local corpus=$BUILD_DIR/corpus/$target
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp tests/fuzz/corpus/"$target"/* "$corpus"/
  # -timeout: one input taking this long counts as a hang.
  timeout $((SECONDS_EACH + 120)) "$BUILD_DIR/tests/fuzz/fuzz_$target" \
    -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD_DIR/artifacts/$target-" "$corpus" \
    >"$BUILD_DIR/logs/$target.log" 2>&1 </dev/null
}

echo "==> Fuzzing ${TARGETS[*]} for ${SECONDS_EACH} s each, two at a time"
declare -A pids=()
failed=()
finish() {
  local target=$1
  if wait "${pids[$target]}"; then
    echo "    $target: no crash ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD_DIR/logs/$target.log" | grep -o '[0-9]*$' || echo '?') runs)"
  else
    echo "    $target: FAILED; the end of $BUILD_DIR/logs/$target.log:" >&2
    tail -n 40 "$BUILD_DIR/logs/$target.log" | sed 's/^/      /' >&2
    failed+=("$target")
  fi
  unset "pids[$target]"
}
running=()
for target in "${TARGETS[@]}"; do
  if [ ! -d "tests/fuzz/corpus/$target" ]; then
    echo "==> No fuzz target '$target'" >&2
    exit 2
  fi
  if [ ${#running[@]} -ge 2 ]; then
    finish "${running[0]}"
    running=("${running[@]:1}")
  fi
  run_target "$target" &
  pids[$target]=$!
  running+=("$target")
done
for target in "${running[@]}"; do
  finish "$target"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "==> Fuzzing found a fault in: ${failed[*]}" >&2
  exit 1
fi
echo "==> Fuzzing found nothing"
