#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in build-fuzz/ and runs
# each for FUZZ_SECONDS (default 10) from its seed corpus in fuzz/corpus/<name>/, FUZZ_JOBS
# (default: the number of cores) targets at a time. Only the fuzz targets and the libraries they
# link are built: the GUI, the window program and the plug-in are not fuzzed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-10}
jobs=${FUZZ_JOBS:-$(nproc)}
shopt -s nullglob
targets=("$top"/fuzz/*.cpp)
if [ ${#targets[@]} -eq 0 ]; then echo "fuzz: no targets"; exit 0; fi
names=()
for src in "${targets[@]}"; do names+=("$(basename "$src" .cpp)"); done
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -G Ninja -DLOWVERRA_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target "${names[@]/#/fuzz_}"

# One target's run; its outcome goes to $out/<name>.pass or $out/<name>.fail (the log's end).
run_one() {
  local name=$1 work
  work=$(mktemp -d)
  cp -r "$top/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  if UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -print_final_stats=0 "$work" >"$work.log" 2>&1; then
    touch "$out/$name.pass"
  else
    tail -n 40 "$work.log" >"$out/$name.fail"
  fi
  rm -rf "$work" "$work.log"
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export -f run_one
export top build seconds out
echo "fuzz: ${#names[@]} targets for ${seconds}s each, $jobs at a time"
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}
passed=0; failed=0
for name in "${names[@]}"; do
  if [ -f "$out/$name.pass" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz: $name failed:"
    cat "$out/$name.fail" 2>/dev/null || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
