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

    python3 scripts/check_includes.py [--root DIR] [--cycles]

Prints one line per fault and exits with 1 when there is one, else 0. With --cycles it reports
instead the include loops among the project's own files (a .cpp and the .h of the same name
beside it count as one file), one line per loop, and exits with 1 when there is one.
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


def resolve(root, rel, name):
    """The project file that `#include "name"` in `rel` names, or None for one the build makes
    or that is not ours."""
    beside = os.path.normpath(os.path.join(os.path.dirname(rel), name))
    if os.path.isfile(os.path.join(root, beside)):
        return beside.replace(os.sep, "/")
    if "/" in name and os.path.isfile(os.path.join(root, name)):
        return os.path.normpath(name).replace(os.sep, "/")
    return None


def unit_of(rel):
    """The node a file belongs to: a .h and a .cpp of the same name and folder are one."""
    stem, ending = os.path.splitext(rel)
    return stem if ending in (".h", ".cpp") else rel


def include_graph(root):
    """Each node's set of nodes that its files include (its own node left out)."""
    graph = {}
    for rel in source_files(root):
        node = unit_of(rel)
        edges = graph.setdefault(node, set())
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m:
                    continue
                included = resolve(root, rel, m.group(1))
                if included is not None and unit_of(included) != node:
                    edges.add(unit_of(included))
    return graph


def cycles(root):
    """The include loops of the tree at `root`: for each group of nodes that reach each other,
    one shortest loop through its first node (a list of nodes that ends where it begins) and
    the group's other nodes."""
    graph = include_graph(root)
    # Tarjan's strongly connected components, without recursion.
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            step = next(edges, None)
            if step is not None:
                if step not in index:
                    index[step] = low[step] = len(index)
                    stack.append(step)
                    on_stack.add(step)
                    work.append((step, iter(sorted(graph.get(step, ())))))
                elif step in on_stack:
                    low[node] = min(low[node], index[step])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.add(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(group)
    loops = []
    for group in sorted(groups, key=min):
        first = min(group)
        # Breadth first from the first node until a node that includes it comes up.
        came_from, frontier, last = {first: None}, [first], None
        while last is None:
            following = []
            for node in frontier:
                if first in graph[node]:
                    last = node
                    break
                for step in sorted(graph[node] & group):
                    if step not in came_from:
                        came_from[step] = node
                        following.append(step)
            frontier = following
        loop = [first]
        while last is not None:
            loop.append(last)
            last = came_from[last]
        loop.reverse()
        loops.append((loop, sorted(group - set(loop))))
    return loops


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.dirname(here),
                        help="the source tree (default: this script's repository)")
    parser.add_argument("--cycles", action="store_true",
                        help="report include loops among the project's files instead")
    args = parser.parse_args()
    if args.cycles:
        loops = cycles(args.root)
        for loop, others in loops:
            print("include loop: " + " -> ".join(loop) +
                  (f" (with {', '.join(others)})" if others else ""))
        if loops:
            print(f"include check: {len(loops)} include loop(s)", file=sys.stderr)
            return 1
        return 0
    faults = check(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"include check: {len(faults)} include(s) cross the layout table", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
