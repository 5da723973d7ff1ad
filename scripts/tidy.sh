#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the C++ files changed against the merge base
# with main: committed, staged and unstaged changes and new files. A changed header is checked
# through the sources that include it. On main itself (or without a main branch) the files of the
# last commit are checked. TIDY_ALL=1 checks every source; TIDY_BASE=<rev> sets the base.
# Needs the compile commands of the build (build/compile_commands.json, or $BUILD_DIR's).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy is not installed (setup/setup.sh installs it)" >&2
  exit 1
fi
db="$build/compile_commands.json"
if [ ! -f "$db" ]; then
  echo "tidy: $db is missing: build first (scripts/build.sh)" >&2
  exit 1
fi
cd "$top"

# The compile commands clang-tidy reads, one a source file: a unity build's command for a group
# of test files (CMakeFiles/<target>.dir/Unity/unity_*.cxx) stands for each file of the group.
tidy_db=$(mktemp -d)
trap 'rm -rf "$tidy_db"' EXIT
python3 - "$db" "$tidy_db/compile_commands.json" <<'EOF'
import json, os, re, sys
entries = []
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if "/Unity/unity_" not in path:
        entries.append(entry)
        continue
    for src in re.findall(r'^#include "(.+)"$', open(path).read(), re.M):
        one = dict(entry, file=src)
        if "command" in one:
            one["command"] = one["command"].replace(entry["file"], src)
        else:
            one["arguments"] = [src if a == entry["file"] else a for a in one["arguments"]]
        entries.append(one)
json.dump(entries, open(sys.argv[2], "w"), indent=0)
EOF

# Every source file the build compiles, relative to the top folder.
mapfile -t compiled < <(python3 - "$tidy_db/compile_commands.json" "$top" <<'EOF'
import json, os, sys
db, top = sys.argv[1], sys.argv[2]
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, top)
    if not rel.startswith("..") and rel not in seen:
        seen.add(rel)
        print(rel)
EOF
)

if [ "${TIDY_ALL:-0}" = 1 ]; then
  files=("${compiled[@]}")
  what="every source"
else
  base=${TIDY_BASE:-}
  if [ -z "$base" ] && git rev-parse -q --verify main >/dev/null; then
    base=$(git merge-base HEAD main)
    [ "$base" = "$(git rev-parse HEAD)" ] && base=""
  fi
  if [ -z "$base" ]; then
    base=$(git rev-parse -q --verify HEAD~1 || git hash-object -t tree /dev/null)
    what="the files of the last commit"
  else
    what="the files changed since $(git rev-parse --short "$base")"
  fi
  mapfile -t changed < <({ git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h';
                           git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
  declare -A wanted=()
  is_compiled() { printf '%s\n' "${compiled[@]}" | grep -qxF "$1"; }
  for f in "${changed[@]}"; do
    [ -f "$f" ] || continue
    if [[ "$f" == *.cpp ]]; then
      is_compiled "$f" && wanted["$f"]=1
    else
      # The compiled sources that include the header.
      while IFS= read -r user; do
        is_compiled "$user" && wanted["$user"]=1
      done < <(git grep -l -F "#include \"$f\"" -- '*.cpp' || true)
    fi
  done
  files=("${!wanted[@]}")
fi

if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: nothing to check ($what)"
  exit 0
fi
echo "tidy: ${#files[@]} file(s), $what"
log="$tidy_db/tidy.log"
status=0
printf '%s\n' "${files[@]}" | sort |
  xargs -P "${JOBS:-$(nproc)}" -n 1 "$tidy" -p "$tidy_db" --quiet >"$log" 2>&1 || status=$?
# clang-tidy counts the warnings it suppressed on standard error; only findings are shown.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "tidy: findings above (fix them, or disable a noisy check in .clang-tidy with a reason)" >&2
  exit 1
fi
echo "tidy: clean"
