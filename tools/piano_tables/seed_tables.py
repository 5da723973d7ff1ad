#!/usr/bin/env python3
"""Writes the piano's measured-table texts into piano/data.

The ring table takes the late slopes the data tool measured from the grand piano's samples
(grand_measured.json); everything the recordings cannot tell follows the rules below, and the
cells the design quotes are pinned. Every value is marked by origin in its text's "source"
object: "measured", "copied", "interpolated", "quoted", "derived" (set so that a quoted derived
case holds) or "default" (a rule, where nothing was measured).
The voicings (voicing_base.json, voicing_top.json, voicing_every.json and the guitars'), the
tone-match texts (tone_match.json, tone_even.json), the attack residuals (residual.json,
residual_steel.json, residual_nylon.json) and the ping table (ping.json) are not written here:
the data tool writes them from its measurements (piano_tables --texts).
Run from the repository's top folder, after build/tools/piano_tables/piano_tables:
    python3 tools/piano_tables/seed_tables.py piano/data
(or with --check before the folder, to compare instead of writing).
The output depends on nothing but this file and that one: a rerun gives identical bytes.
"""
import json
import math
import random
import sys

# "--check DIR": write nothing, but fail naming every text in DIR that differs from what this
# script writes (the build's tests run it so, on piano/data).
CHECK = len(sys.argv) > 2 and sys.argv[1] == "--check"
OUT = sys.argv[-1] if len(sys.argv) > 1 else "piano/data"
DIFFERENT = []
RULES = "no recording measured yet: values follow the rules of tools/piano_tables/seed_tables.py"


def r(x, d=2):
    v = round(x, d)
    return 0.0 if v == 0 else v


def load_measured():
    """The data tool's measurements (grand_measured.json beside this file): per (root key,
    layer) the partials' levels and fitted decays."""
    import os
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "grand_measured.json")
    if not os.path.exists(path):
        return None
    return {(r["key"], r["layer"]): r["partials"] for r in json.load(open(path))["roots"]}


MEASURED = load_measured()


def dump(name, obj):
    # One note per line keeps the texts readable and their diffs short.
    def enc(o, depth):
        if isinstance(o, dict) and depth < 2:
            inner = ",\n".join(" " * (depth + 1) + json.dumps(k) + ": " + enc(v, depth + 1)
                               for k, v in o.items())
            return "{\n" + inner + "\n" + " " * depth + "}"
        return json.dumps(o, separators=(",", ":"))
    text = enc(obj, 0) + "\n"
    if CHECK:
        try:
            with open(f"{OUT}/{name}", encoding="utf-8") as f:
                same = f.read() == text
        except OSError:
            same = False
        if not same:
            DIFFERENT.append(name)
        return
    with open(f"{OUT}/{name}", "w") as f:
        f.write(text)


def measured_licence(what):
    return (what + " measured from the grand piano samples of Debian's "
            "musescore-general-soundfont-lossless (public domain)")


def source(extra=None, piano=True):
    # (piano: kept for the callers; the texts with string laws are the data tool's now)
    s = {"note": RULES, "licence": "no recorded data used",
         "origin": {"default": "every value not listed under quoted or derived"}}
    if extra:
        s["origin"].update(extra)
    return s


def through(points, key):
    """A row at a key, linear between the rows given at some keys (each a list), the end row's
    beyond them."""
    ks = sorted(points)
    if key <= ks[0]:
        return list(points[ks[0]])
    if key >= ks[-1]:
        return list(points[ks[-1]])
    hi = min(k for k in ks if k >= key)
    lo = max(k for k in ks if k <= key)
    if lo == hi:
        return list(points[lo])
    t = (key - lo) / (hi - lo)
    return [x + t * (y - x) for x, y in zip(points[lo], points[hi])]


def strike():
    vel = [35, 50, 62, 74, 86, 98, 112]
    quoted = {21: [5.87, 4.42, 4.46, 2.7, 4.26, 4.34, 2.95],
              60: [0.85, 0.75, 1.33, 1.81, 1.75, 0.92, 1.0],
              108: [-1.66, 0.95, -1.81, 1.35, 7.13, 10.54, 15.3]}
    rows = [[r(v) for v in through(quoted, k)] for k in range(21, 109)]
    rows[0] = [5.87, 4.42, 4.46, 2.7, 4.26, 4.34, 2.95]
    rows[39] = [0.85, 0.75, 1.33, 1.81, 1.75, 0.92, 1.0]
    rows[87] = [-1.66, 0.95, -1.81, 1.35, 7.13, 10.54, 15.3]
    # Keys 22 to 25: their medians with key 21 give key 21's evened row.
    ev21 = [6.39, 7.62, 6.81, 6.38, 7.24, 7.67, 6.81]
    for j, v in enumerate(ev21):
        rows[1][j], rows[2][j], rows[3][j], rows[4][j] = v, r(v + 1.0), r(v - 0.5), r(v + 0.4)
    # Keys 56 to 64 around key 60: three equal medians give key 60's evened row.
    ev60 = [-0.27, 0.65 / 3, 1.17, 4.45 / 3, 1.55, 0.92, 1.0]
    for j, c in enumerate(ev60):
        d = 0.3
        vals = {35: c, 36: c + d, 37: c - d, 38: c, 40: c, 41: c + d, 42: c - d, 43: c}
        for row, v in vals.items():
            rows[row][j] = v
    return {"source": source({"quoted": ["keys 21, 60, 108"],
                              "derived": ["keys 22-25 and 56-64, for the evened rows of keys 21 and 60"],
                              "interpolated": "every other key: linear between the quoted rows "
                                              "(nothing measured)"}, piano=False),
            "velocities": vel, "db": rows}


def regulation():
    vel = [20, 35, 50, 62, 74, 86, 98, 110, 124]
    quoted = {21: [0.9, 0.89, 1.36, 1.39, 1.34, 1.27, 1.14, 1.09, 1.11],
              108: [0.35, 0.46, 0.48, 0.24, -0.07, -0.26, -1.54, -1.62, -1.54]}
    rows = [[r(v) for v in through(quoted, k)] for k in range(21, 109)]
    return {"source": source({"quoted": ["keys 21, 108"],
                              "interpolated": "every other key: linear between the quoted rows "
                                              "(nothing measured)"}, piano=False),
            "velocities": vel, "db": rows}


def top_level():
    vel = [35, 62, 86, 112]
    quoted = {79: [0.96, 1.08, 1.24, 1.31], 81: [3.25, 3.68, 2.93, 3.25],
              108: [-0.97, 1.71, 1.69, 1.86]}
    rows = [[0.0] * 4 if k < 79 else [r(v) for v in through(quoted, k)] for k in range(21, 109)]
    return {"source": source({"quoted": ["keys 79, 81, 108", "0 below key 79"],
                              "interpolated": "keys 80 and 82 to 107: linear between the quoted "
                                              "rows (nothing measured)"}, piano=False),
            "velocities": vel, "db": rows}


def root_late(key, layer):
    """A root's late slopes of its first twelve partials (dB/s, None where not measured)."""
    parts = MEASURED[(key, layer)]
    return [parts[n].get("late_db_s") if n < len(parts) and parts[n]["amp_db"] >= -60.0 else None
            for n in range(12)]


def late_at(key, layer):
    """Late slopes at a key from the measured roots of a layer: a root's own, between roots
    linear in key (the one that has it when only one does), the nearest root's beyond."""
    roots = sorted({k for k, l in MEASURED if l == layer})
    if key <= roots[0] or key >= roots[-1]:
        return root_late(roots[0] if key <= roots[0] else roots[-1], layer)
    lo = max(k for k in roots if k <= key)
    hi = min(k for k in roots if k >= key)
    if lo == hi:
        return root_late(lo, layer)
    t = (key - lo) / (hi - lo)
    return [y if x is None else x if y is None else x + t * (y - x)
            for x, y in zip(root_late(lo, layer), root_late(hi, layer))]


def ring():
    rng = random.Random(601)
    late, after = [], []
    measured_late = MEASURED and any("late_db_s" in p for v in MEASURED.values() for p in v)
    for k in range(21, 109):
        if not measured_late:
            layers = []
            measured = max(3, min(12, int(12 - (k - 80) * 9 / 28))) if k > 80 else 12
            for li in range(2):
                cells = []
                for n in range(12):
                    if n >= measured or (k > 60 and rng.random() < 0.15 * (k - 60) / 48):
                        cells.append(None)
                    else:
                        cells.append(r(-(0.4 + 0.05 * (k - 21)) * (1 + 0.25 * n) * math.exp(rng.gauss(0, 0.2)), 3))
                layers.append(cells)
        else:
            # Layer 50 from the recorded 61; 91 between 61 and 124 (the one there is when only
            # one is).
            l61, l124 = late_at(k, 61), late_at(k, 124)
            t = (91 - 61) / (124 - 61)
            l91 = [y if x is None else x if y is None else x + t * (y - x) for x, y in zip(l61, l124)]
            layers = [[None if x is None else r(x, 3) for x in row] for row in (l61, l91)]
        late.append(layers)
        after.append([r(v) for v in through({30: [10.0, 10.0], 81: [-6.6, -6.67], 108: [0.0, 0.0]},
                                            k)])
    k21 = [-0.481, -0.681, -0.681, -0.914, -0.914, -0.914, -0.746, -0.746, -0.768, -1.017, -1.402, -1.451]
    late[0] = [k21, list(k21)]
    k81 = [-4.771, -3.415, -3.129, -3.129, -9.704, -17.626, -27.096, -29.113, -33.8, None, None, None]
    late[81 - 21] = [k81, list(k81)]
    after[81 - 21] = [-6.6, -6.67]
    after[108 - 21] = [0.0, 0.0]
    if not measured_late:
        late[108 - 21] = [[r(-8.0 - 2 * n, 3) for n in range(3)] + [None] * 9 for _ in range(2)]
    extra = {"quoted": ["late keys 21, 81", "after keys 81, 108, 10 dB at the lowest keys"]}
    s = source(extra, piano=False)
    if measured_late:
        s["note"] = ("late slopes measured from the grand piano's roots (grand_measured.json); "
                     "the rest as marked under origin")
        s["licence"] = measured_licence("late slopes")
        s["origin"]["measured"] = ("late: each partial's least-squares slope over the later half "
                                   "of its level course at the roots (null where that is under a "
                                   "second long, no decay, or not pinned to a quarter)")
        s["origin"]["copied"] = ["late layer 50 from the recorded layer 61",
                                 "late keys beyond the outermost roots: the nearest root's"]
        s["origin"]["interpolated"] = ["late layer 91 between the recorded 61 and 124",
                                       "late keys between roots: linear in key"]
        s["origin"]["interpolated"].append("after: linear between the quoted values (10 dB up "
                                           "to key 30, keys 81 and 108)")
    return {"source": s, "velocities": [50, 91], "late": late, "after": after}


def ring_tone():
    q77 = [0.0, -2.49, -5.06, 0.0, 0.0, -9.42] + [0.0] * 6
    q101 = [0.0, -2.48] + [0.0] * 10
    rows = [[r(v) for v in through({77: q77, 101: q101}, k)] if 77 <= k <= 101 else [0.0] * 12
            for k in range(21, 109)]
    return {"source": source({"quoted": ["keys 77, 101", "zero outside keys 77 to 101"],
                              "interpolated": "keys 78 to 100: linear between the quoted rows "
                                              "(nothing measured)"}, piano=False),
            "partials": rows}


def thumps():
    steel = {"65": -7.98, "66": -7.08, "67": -5.08, "69": 0.26, "70": -2.7, "71": 0.95, "72": -4.13,
             "73": -7.12, "74": -6.02, "75": -7.89, "76": -3.04, "77": -3.91, "78": -2.19,
             "79": -2.73, "80": -4.65, "81": -8.01, "82": -3.21, "83": -4.63, "84": -5.64}
    nylon = {k: [None] * 5 for k in ["40", "42", "44", "45", "47"]}
    nylon.update({
        "49": [-16.87, -17.78, -17.6, -12.42, -15.88], "50": [-13.02, -10.98, -16.32, -17.76, -13.86],
        "52": [-12.25, -7.17, -6.72, -9.57, -5.38], "54": [-10.39, -10.75, -8.8, -10.29, -17.1],
        "55": [-11.35, -12.46, -13.87, -11.54, -9.4], "57": [-6.05, -5.57, -0.6, 1.49, -3.57],
        "59": [-13.27, -8.74, -12.09, -9.44, -9.06], "61": [-9.48, -5.15, -6.1, 0.45, -2.77],
        "63": [-7.39, -12.34, -8.81, -1.2, -3.09], "64": [-2.69, -1.38, 4.55, 5.17, 10.08],
        "66": [9.36, 0.5, 1.0, 5.46, 7.54], "68": [8.7, 1.55, 0.79, 3.55, 12.0],
        "69": [11.98, 2.18, 6.4, 9.83, 9.28], "71": [5.07, -7.82, -6.8, 1.06, 6.87],
        "73": [-3.41, 2.52, -1.25, 6.21, 1.5], "75": [-4.16, -9.7, -6.53, -4.83, -1.97],
        "76": [2.83, -0.7, 1.38, 1.47, 2.21], "78": [4.77, 2.45, 7.29, 9.17, 11.78],
        "79": [13.75, 8.88, 8.3, 3.87, 11.5], "80": [9.83, 10.28, 9.4, 10.73, 8.97],
        "81": [4.54, 1.12, 0.9, 6.87, 11.82], "82": [-0.73, 5.78, 4.08, 5.63, 9.75]})
    q = {"origin": {"quoted": "every value"}, "note": "the design gives this table whole"}
    return ({"source": q, "velocities": [100], "notes": {k: [v] for k, v in steel.items()}},
            {"source": q, "velocities": [40, 60, 80, 100, 120], "notes": nylon})


def main():
    dump("strike.json", strike())
    dump("regulation.json", regulation())
    dump("top_level.json", top_level())
    dump("ring.json", ring())
    dump("ring_tone.json", ring_tone())
    steel, nylon = thumps()
    dump("thump_steel.json", steel)
    dump("thump_nylon.json", nylon)
    if DIFFERENT:
        sys.exit("not as this script writes them: " + ", ".join(DIFFERENT))


main()
