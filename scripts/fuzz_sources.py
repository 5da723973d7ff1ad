#!/usr/bin/env python3
"""Lists the library sources that the fuzz targets link, so that the fuzz build compiles those alone.

The fuzz targets link static libraries, and the linker takes from them only the objects that
define a symbol still undefined. This script follows the same rule ahead of the fuzz build: it
starts from the undefined symbols of the fuzz build's own objects (the fuzz targets' objects, and
any library objects already built there), and finds the objects that define them in the main
build (same sources, compiled by the other compiler), then their undefined symbols in turn, until
nothing new is needed. It prints one source a line, relative to the top folder.

The list is a superset of what the link takes (every definer of a needed symbol is kept); a
symbol that only the fuzz compiler's code needs is found when scripts/fuzz.sh runs this again over
the objects it built, and should the link still miss one, fuzz.sh builds every library source.
"""
import argparse
import os
import re
import subprocess
import sys

OBJ = re.compile(r"^(?P<dir>.*?)/?CMakeFiles/(?P<target>[^/]+)\.dir/(?P<rest>.+)\.o$")


def objects(build, top, targets=None):
    """The objects below build/**/CMakeFiles/<target>.dir/, with their target and sources: one,
    or the files of a unity group (Unity/unity_*.cxx, which includes them by full path)."""
    found = []
    for root, _dirs, files in os.walk(build):
        for name in files:
            if not name.endswith(".o"):
                continue
            path = os.path.join(root, name)
            m = OBJ.match(os.path.relpath(path, build))
            if not m or (targets is not None and m.group("target") not in targets):
                continue
            if m.group("rest").startswith("Unity/"):
                with open(path[:-2], encoding="utf-8") as f:
                    included = re.findall(r'^#include "(.+)"$', f.read(), re.M)
                sources = tuple(os.path.relpath(src, top) for src in included)
            else:
                sources = (os.path.join(m.group("dir"), m.group("rest")),)
            found.append((path, m.group("target"), sources))
    return found


def symbols(paths, lines=False):
    """{path: (defined globals, undefined)} from nm's portable output; with `lines`, the defined
    globals map to the source file their debug information places them in (None if none)."""
    out = {p: ({}, set()) for p in paths}
    for i in range(0, len(paths), 200):
        chunk = paths[i:i + 200]
        text = subprocess.run(["nm", "-P", "-A", "--no-sort", *(["-l"] if lines else []), *chunk],
                              check=True, capture_output=True, text=True).stdout
        for line in text.splitlines():
            # "<file>: <name> <type> [<value> <size>][<tab><source>:<line>]"
            head, sep, tail = line.partition(": ")
            if not sep or head not in out:
                continue
            tail, _tab, where = tail.partition("\t")
            fields = tail.split()
            if len(fields) < 2:
                continue
            name, kind = fields[0], fields[1]
            if kind == "U":
                out[head][1].add(name)
            elif kind in "TDBRWVuiGS":
                out[head][0][name] = where.rpartition(":")[0] or None
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--top", required=True)
    ap.add_argument("--main", required=True, help="the main build folder (all libraries built)")
    ap.add_argument("--fuzz", required=True, help="the fuzz build folder")
    args = ap.parse_args()
    # The static libraries of the main build (lib<target>.a).
    libraries = set()
    for _root, _dirs, files in os.walk(args.main):
        libraries.update(f[3:-2] for f in files if f.startswith("lib") and f.endswith(".a"))

    top = os.path.abspath(args.top)
    main_objs = objects(args.main, top, libraries)
    if not main_objs:
        sys.exit("fuzz_sources: no library objects in " + args.main)
    main_syms = symbols([p for p, _t, s in main_objs if len(s) == 1])
    # A unity group's object: each symbol belongs to the file of the group its debug information
    # names, or to every file of the group when it names none of them (code from a header).
    main_syms.update(symbols([p for p, _t, s in main_objs if len(s) > 1], lines=True))
    definers = {}  # symbol -> sources
    undefined_of = {}  # source -> undefined symbols (main build's objects)
    for path, _target, sources in main_objs:
        defined, undefined = main_syms[path]
        full = {os.path.join(top, source): source for source in sources}
        for source in sources:
            undefined_of.setdefault(source, set()).update(undefined)
        for name, where in defined.items():
            owners = [full[where]] if where in full else sources
            for source in owners:
                definers.setdefault(name, set()).add(source)

    # The fuzz build's own objects: the fuzz targets, and library objects from an earlier pass.
    fuzz_objs = objects(args.fuzz, top)
    fuzz_syms = symbols([p for p, _t, _s in fuzz_objs])
    queue = []
    for path, target, sources in fuzz_objs:
        if target in libraries:
            for source in sources:
                undefined_of.setdefault(source, set()).update(fuzz_syms[path][1])
        elif target.startswith("fuzz_"):
            queue.extend(fuzz_syms[path][1])
    kept = set()
    seen = set()
    while queue:
        name = queue.pop()
        if name in seen:
            continue
        seen.add(name)
        for source in definers.get(name, ()):
            if source not in kept:
                kept.add(source)
                queue.extend(undefined_of.get(source, ()))
    for source in sorted(kept):
        if os.path.isfile(os.path.join(args.top, source)):
            print(source)


if __name__ == "__main__":
    main()
