#!/usr/bin/env python3
"""The include check: every `#include "..."` of every library folder against the layout table.

Each row names a folder, the target its files build and the targets it may use directly; a
library may also use whatever those may use. Tests of a library (its `tests/` folder) may
include the library, `testing/` and what the library may use; benchmarks and fuzz targets may
also use the test helpers of the libraries they use. A folder below a row's folder
belongs to that row (the plain subfolders of `app/` are the plain application layer), unless
it has a row of its own. An include that names a file of a row its includer may not use fails
the check, and so does a source folder that no row holds or a folder below `app/` with a
CMakeLists.txt of its own but no row.

    python3 scripts/check_includes.py [--root DIR]

Prints one line per fault and exits with 1 when there is one, else 0.
"""

import argparse
import os
import re
import sys

# folder, target, what the folder's code may use (targets, not counting its own)
LAYOUT = [
    ("base", "verra_base", []),
    ("dsp", "verra_dsp", ["verra_base"]),
    ("amp", "tubeverra", ["verra_base", "verra_dsp"]),
    ("piano", "ivorykit", ["verra_base", "verra_dsp"]),
    ("engine", "fretverra_core", ["verra_base", "verra_dsp", "tubeverra", "ivorykit"]),
    ("app", "fretverra", ["fretverra_core"]),
    ("app/player", "fretverra_player", ["fretverra"]),
    ("app/devices", "fretverra_devices", ["fretverra_player"]),
    ("app/desktop", "fretverra_desktop", ["fretverra"]),
    ("app/remote", "fretverra_remote", ["fretverra_player"]),
    ("app/video", "fretverra_video", ["fretverra"]),
    ("app/core", "fretverra_app", ["fretverra_player", "fretverra_remote", "fretverra_video"]),
    ("app/gui", "fretverra_gui", ["fretverra_app"]),
    ("app/gl", "fretverra_gl", ["fretverra_gui"]),
    ("app/cli", "fretverra_cli", ["fretverra", "fretverra_player", "fretverra_devices",
                                  "fretverra_desktop", "fretverra_remote", "fretverra_video"]),
    ("plugin/state", "fretverra_vst_state", ["fretverra"]),
    ("plugin", "fretverra_vst", ["fretverra_gl", "fretverra_desktop", "fretverra_vst_state"]),
    ("window/shell", "lowverra_window_shell", ["fretverra_gl", "fretverra_desktop"]),
    ("window", "LowVerra", ["lowverra_window_shell", "fretverra_devices", "fretverra_desktop"]),
    ("cli", "lowverra-cli", ["fretverra_cli", "fretverra_devices"]),
    # Shared test helpers: the library's own sources use base only; its header-only fakes (an
    # engine, for instance) may stand on the engine libraries that the tests using them link.
    ("testing", "verra_testing", ["fretverra_core"]),
    ("bench", "bench_<name>", ["fretverra_cli", "fretverra_app", "fretverra_gui",
                               "fretverra_vst", "lowverra_window_shell", "verra_testing"]),
    ("fuzz", "fuzz_<name>", ["fretverra_cli", "fretverra_app", "fretverra_gui",
                             "fretverra_vst", "verra_testing", "piano_tables"]),
    # The piano tables' data tool, run by hand.
    ("tools/piano_tables", "piano_tables", ["ivorykit"]),
    # The preset generator's measuring tool, run by hand; not part of the library it measures.
    ("app/presets", "preset_levels", ["fretverra"]),
]
TESTING = "verra_testing"
# Programs that may also use the test helpers in the tests/ folders of the libraries they use.
TEST_HELPER_USERS = {"bench_<name>", "fuzz_<name>"}

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def may_use(layout):
    """Each target's own target and every target it may use, directly or through another."""
    direct = {target: set(uses) for _, target, uses in layout}
    closed = {}

    def close(target, seen=()):
        if target in closed:
            return closed[target]
        if target in seen:
            raise SystemExit(f"layout table: {target} uses itself")
        out = {target}
        for used in direct.get(target, ()):
            if used not in direct:
                raise SystemExit(f"layout table: {target} names {used}, which has no row")
            out |= close(used, seen + (target,))
        closed[target] = out
        return out

    for target in direct:
        close(target)
    return closed


def row_of(rel, rows):
    """The row whose folder holds `rel` (a path with / separators), the longest folder first."""
    for folder, target in rows:
        if rel == folder or rel.startswith(folder + "/"):
            return folder, target
    return None


def is_test(rel, folder):
    """True when `rel` lies in a tests/ folder below its row's folder."""
    return "tests" in rel[len(folder) + 1:].split("/")[:-1]


def source_files(root):
    """Every source file below the root, as a path with / separators; build trees (folders
    with a CMakeCache.txt) and hidden folders are passed over."""
    for here, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(here, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(here, name), root).replace(os.sep, "/")


def check(root, layout=LAYOUT):
    """The faults of the tree at `root`, one sentence each."""
    rows = sorted(((folder, target) for folder, target, _ in layout),
                  key=lambda r: -len(r[0]))
    uses = may_use(layout)
    faults = []

    # A library folder of its own (a CMakeLists.txt) below app/ needs a row.
    folders = {folder for folder, _ in rows}
    app = os.path.join(root, "app")
    for here, dirs, files in os.walk(app):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        rel = os.path.relpath(here, root).replace(os.sep, "/")
        if here != app and "CMakeLists.txt" in files and rel not in folders:
            faults.append(f"{rel}/CMakeLists.txt: a library folder with no row in the layout "
                          "table")

    for rel in source_files(root):
        row = row_of(rel, rows)
        if row is None:
            faults.append(f"{rel}: in no folder of the layout table")
            continue
        folder, target = row
        allowed = set(uses[target])
        tests = is_test(rel, folder)
        if tests:
            allowed.add(TESTING)
        path = os.path.join(root, rel)
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                beside = os.path.normpath(os.path.join(os.path.dirname(rel), name))
                if os.path.isfile(os.path.join(root, beside)):
                    included = beside.replace(os.sep, "/")
                elif "/" in name:
                    included = os.path.normpath(name).replace(os.sep, "/")
                else:
                    continue  # a header the build makes (embedded files)
                other = row_of(included, rows)
                if other is None:
                    continue  # not ours: a system or package header written with quotes
                other_folder, other_target = other
                if is_test(included, other_folder) and not (
                        (tests and other_target == target) or
                        (target in TEST_HELPER_USERS and other_target in allowed)):
                    faults.append(f"{rel}:{number}: includes \"{name}\", a test file of "
                                  f"{other_target}")
                elif other_target not in allowed:
                    who = f"the tests of {target}" if tests else target
                    faults.append(f"{rel}:{number}: includes \"{name}\" ({other_target}), which "
                                  f"{who} may not use (it may use: "
                                  f"{', '.join(sorted(allowed - {target})) or 'nothing'})")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.dirname(here),
                        help="the source tree (default: this script's repository)")
    args = parser.parse_args()
    faults = check(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"include check: {len(faults)} include(s) cross the layout table", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
