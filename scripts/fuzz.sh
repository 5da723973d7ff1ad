#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in build-fuzz/ and runs
# each for FUZZ_SECONDS (default 10) from its seed corpus in fuzz/corpus/<name>/, FUZZ_JOBS
# (default: the number of cores) targets at a time. A target's own libFuzzer options (a larger
# -max_len, say) are the words of fuzz/<name>.options, if that file is there; lines that begin
# with # are comments. Only the fuzz targets and the library objects they link are built: the
# GUI, the window program and the plug-in are not fuzzed.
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
fuzz_targets=("${names[@]/#/fuzz_}")
configure() {  # $1: the file naming the library sources to compile, or "" for all of them
  CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -G Ninja -DLOWVERRA_FUZZ=ON \
    -DLOWVERRA_FUZZ_SOURCES="$1" >/dev/null
}
build_targets() { cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target "$@"; }

# Of the libraries, only the objects that the targets link are compiled: the sources that define
# what the targets use, found from the symbols of the main build's objects (scripts/build.sh,
# $BUILD_DIR), and again from the fuzz build's own objects until nothing new is needed. Without a
# main build, or should a link still miss a symbol, every library source is compiled.
main_build=${BUILD_DIR:-$top/build}
list="$build/fuzz_sources.txt"
linked=0
if [ -f "$main_build/base/libverra_base.a" ]; then
  mkdir -p "$build"
  : >"$list"
  configure "$list"
  mapfile -t own_objects < <(ninja -C "$build" -t targets all |
                             sed -n 's|^\(fuzz/CMakeFiles/fuzz_[^:]*\.o\): .*|\1|p')
  ninja -C "$build" -j "${JOBS:-$(nproc)}" "${own_objects[@]}"
  for pass in 1 2 3; do
    python3 "$top/scripts/fuzz_sources.py" --top "$top" --main "$main_build" --fuzz "$build" \
      >"$list.new"
    # After a failed link, another pass helps only if the fuzz build's objects named more.
    [ "$pass" -gt 1 ] && cmp -s "$list" "$list.new" && break
    mv "$list.new" "$list"
    echo "fuzz: compiling the $(wc -l <"$list") library sources the targets link"
    configure "$list"
    if build_targets "${fuzz_targets[@]}" >"$build/fuzz_build.log" 2>&1; then
      linked=1
      break
    fi
    grep -q -E 'undefined (symbol|reference)' "$build/fuzz_build.log" || break
  done
  rm -f "$list.new"
  [ "$linked" = 1 ] || echo "fuzz: building every library source (see $build/fuzz_build.log)"
fi
if [ "$linked" = 0 ]; then
  configure ""
  build_targets "${fuzz_targets[@]}"
fi

# One target's run; its outcome goes to $out/<name>.pass or $out/<name>.fail (the log's end).
# A target's own libFuzzer options (such as a larger -max_len) are the lines of
# fuzz/<name>.options, one option a line; lines starting with # are comments.
run_one() {
  local name=$1 work options=()
  work=$(mktemp -d)
  cp -r "$top/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  if [ -f "$top/fuzz/$name.options" ]; then
    read -r -a options <<<"$(grep -v '^[[:space:]]*#' "$top/fuzz/$name.options" | tr '\n' ' ')"
  fi
  if UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -print_final_stats=0 "${options[@]}" "$work" >"$work.log" 2>&1; then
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
