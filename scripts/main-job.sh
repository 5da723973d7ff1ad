#!/usr/bin/env bash
# The main job: set up, build, and render the demo song to a FLAC file with the default sound.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bash "$top/setup/setup.sh"
bash "$top/scripts/build.sh"
out="$build/demo-bassline.flac"
"$build/cli/lowverra-cli" render "$top/demo/demo-bassline.mid" -o "$out" --verbose
echo "The demo song is rendered: $out"
