#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in build-fuzz/ and runs
# each for FUZZ_SECONDS (default 10) from its seed corpus in fuzz/corpus/<name>/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-10}
shopt -s nullglob
targets=("$top"/fuzz/*.cpp)
if [ ${#targets[@]} -eq 0 ]; then echo "fuzz: no targets"; exit 0; fi
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -G Ninja -DLOWVERRA_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}"
passed=0; failed=0
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  work=$(mktemp -d)
  cp -r "$top/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  if UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -print_final_stats=0 "$work" >"$work.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); tail -n 40 "$work.log"
  fi
  rm -rf "$work" "$work.log"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
