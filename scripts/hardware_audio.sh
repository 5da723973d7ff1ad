#!/usr/bin/env bash
# For a machine with a sound card (the build machines have none): builds the device tests and
# plays through the real outputs: the card taken for this program alone (a second of a quiet
# 440 Hz tone; stop the desktop's sound server first if it holds the card), and the tests of the
# shared output. Prints what each output said.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target fretverra_devices_tests
aplay -l || true
"$build/app/devices/fretverra_devices_tests" --gtest_filter='AlsaExclusive.*:RtAudioShared.*:PlayerShared.*' \
  --gtest_also_run_disabled_tests
