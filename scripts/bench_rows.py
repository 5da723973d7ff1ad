#!/usr/bin/env python3
"""Runs benchmark rows once each and fails when any of them reports an error.

    python3 scripts/bench_rows.py PROGRAM=FILTER [PROGRAM=FILTER ...]

Each PROGRAM (a Google Benchmark program) runs the rows its FILTER (a regular expression of
--benchmark_filter) names, with the shortest timing, as JSON. A program that cannot run, ends
with a failure, runs no row, or has a row with an error (a skipped row, such as one whose input
file is missing) fails the check; one line says which. Exits with 1 then, else 0.
"""

import json
import subprocess
import sys


def check(program, pattern):
    """The faults of one program's rows, as lines."""
    try:
        run = subprocess.run(
            [program, "--benchmark_filter=" + pattern, "--benchmark_min_time=0.001",
             "--benchmark_format=json"],
            capture_output=True, text=True, timeout=600, check=False)
    except (OSError, subprocess.TimeoutExpired) as e:
        return [f"{program}: could not run: {e}"]
    if run.returncode != 0:
        return [f"{program}: ended with {run.returncode}: {run.stderr.strip()}"]
    if not run.stdout.strip():
        return [f"{program}: no row matches {pattern}: {run.stderr.strip()}"]
    try:
        rows = json.loads(run.stdout).get("benchmarks", [])
    except json.JSONDecodeError as e:
        return [f"{program}: its output is not JSON ({e}): {run.stderr.strip()}"]
    if not rows:
        return [f"{program}: no row matches {pattern}"]
    return [f"{program}: {row.get('name')}: {row.get('error_message', 'an error')}"
            for row in rows if row.get("error_occurred")]


def main(args):
    if not args:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults = []
    for arg in args:
        program, _, pattern = arg.partition("=")
        faults += check(program, pattern or ".")
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
