#!/usr/bin/env bash
# Set up, build and run every test: the unit tests (CTest), clang-tidy over the changed files
# (scripts/tidy.sh; SKIP_TIDY=1 leaves it out) and a bounded run of every fuzz target
# (scripts/fuzz.sh; SKIP_FUZZ=1 leaves it out, FUZZ_SECONDS sets the time of each).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export FRETVERRA_NO_RT=1
bash "$top/setup/setup.sh"
# Every #include against the layout table, before anything is built.
python3 "$top/scripts/check_includes.py" --root "$top"
bash "$top/scripts/build.sh"
build=${BUILD_DIR:-$top/build}
# The sound server and JACK that the device tests play through, stopped however the run ends.
source "$top/scripts/test_services.sh"
trap verra_services_stop EXIT
verra_services_start
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)"
if [ "${SKIP_TIDY:-0}" != 1 ]; then
  BUILD_DIR="$build" bash "$top/scripts/tidy.sh"
fi
if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  bash "$top/scripts/fuzz.sh"
fi
