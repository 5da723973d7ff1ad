#!/usr/bin/env bash
# The main job: set up, build, and run the command-line tool.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/setup/setup.sh"
bash "$top/scripts/build.sh"
"${BUILD_DIR:-$top/build}/cli/lowverra-cli" --version
