#!/usr/bin/env python3
"""Writes the piano's measured-table texts into piano/data.

The piano voicings (base, top, every key) take what the data tool measured from the grand
piano's samples (grand_roots.json: each root's string law; grand_measured.json: each root's
partial levels and two-stage decays at layers 61 and 124); everything the recordings cannot tell
follows the rules below, and the cells the design quotes are pinned. Every value is marked by
origin in its text's "source" object: "measured", "copied", "interpolated", "quoted", "derived"
(set so that a quoted derived case holds) or "default" (a rule, where nothing was measured).
The guitar voicings (voicing_electric.json, voicing_steel.json, voicing_nylon.json), the attack
residuals (residual.json, residual_steel.json, residual_nylon.json), the ping table (ping.json),
the ring table (ring.json) and the texts of rules and quoted cells (strike.json, regulation.json,
top_level.json, ring_tone.json, thump_steel.json, thump_nylon.json) are not written here: the
data tool writes them (piano_tables --texts).
Run from the repository's top folder, after build/tools/piano_tables/piano_tables:
    python3 tools/piano_tables/seed_tables.py piano/data
(or with --check before the folder, to compare instead of writing).
The output depends on nothing but this file and those two: a rerun gives identical bytes.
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
LAYERS = [35, 61, 91, 124]
BASE_KEYS = [21, 24, 27, 33, 36, 39, 42, 45, 51, 54, 57, 60, 63, 66, 69, 72, 75, 78, 81, 84, 87,
             90, 93, 96, 99, 102, 105]
RULES = "no recording measured yet: values follow the rules of tools/piano_tables/seed_tables.py"
NOTE = ("levels and decays follow the rules of tools/piano_tables/seed_tables.py; the piano's "
        "partial frequencies follow the string laws measured from the recordings (grand_roots.json)")


def r(x, d=2):
    v = round(x, d)
    return 0.0 if v == 0 else v


def sig(x, s=4):
    if x == 0:
        return 0.0
    return round(x, s - 1 - int(math.floor(math.log10(abs(x)))))


def load_roots():
    """The string laws the data tool measured (grand_roots.json beside this file): per root key
    the stretch of f1 in cents and ln B, from the roots whose partials lie within 2 cents
    (median) of their law; both layers averaged."""
    import os
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "grand_roots.json")
    if not os.path.exists(path):
        return None
    by_key = {}
    for r in json.load(open(path))["roots"]:
        if r["cents_median"] > 2.0 or r["B"] <= 0 or r["partials"] < 6:
            continue
        cents = 1200 * math.log2(r["f1"] / (440.0 * 2 ** ((r["key"] - 69) / 12.0)))
        by_key.setdefault(r["key"], []).append((cents, math.log(r["B"]), r["cents_median"]))
    return sorted((k, sum(x[0] for x in v) / len(v), sum(x[1] for x in v) / len(v),
                   max(x[2] for x in v)) for k, v in by_key.items())


ROOTS = load_roots()


def load_measured():
    """The data tool's measurements (grand_measured.json beside this file): per (root key,
    layer) the partials' levels and fitted decays."""
    import os
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "grand_measured.json")
    if not os.path.exists(path):
        return None
    return {(r["key"], r["layer"]): r["partials"] for r in json.load(open(path))["roots"]}


MEASURED = load_measured()


def root_cells(root, layer, count):
    """A measured root's levels and decays by partial number; None where it has none (beyond
    its partials, below -60 dB, or no decay fit that stands)."""
    parts = MEASURED[(root, layer)]
    amp, dec = [], []
    for n in range(count):
        p = parts[n] if n < len(parts) else None
        if p is None or p["amp_db"] < -60.0:
            amp.append(None)
            dec.append(None)
            continue
        amp.append(p["amp_db"])
        dec.append(p["decay"])
    return amp, dec


def stored_decay(d):
    return None if d is None else {"sigma_after": sig(d["sigma_after"]),
                                   "prompt_ratio": r(max(1.0, d["prompt_ratio"])),
                                   "after_db": r(min(0.0, d["after_db"]))}


def measured_cells(key, layer, count):
    """Levels and decays of a key at layer 61 or 124 from the measured roots, by partial number:
    a root's own cells at a root; between two roots, each partial from both neighbours (levels
    linear in key, rates geometric, after_db linear; the one neighbour that has it when only one
    does); beyond the outermost roots, the nearest root's cells. Returns how the cells were made
    ("measured", "interpolated" or "copied"), the roots used, and the cells."""
    roots = sorted({k for k, l in MEASURED if l == layer})
    if key in roots:
        amp, dec = root_cells(key, layer, count)
        how, used = "measured", [key]
    elif key < roots[0] or key > roots[-1]:
        near = roots[0] if key < roots[0] else roots[-1]
        amp, dec = root_cells(near, layer, count)
        how, used = "copied", [near]
    else:
        hi = next(k for k in roots if k > key)
        lo = max(k for k in roots if k < key)
        t = (key - lo) / (hi - lo)
        al, dl = root_cells(lo, layer, count)
        ah, dh = root_cells(hi, layer, count)
        amp, dec = [], []
        for x, y in zip(al, ah):
            amp.append(y if x is None else x if y is None else x + t * (y - x))
        for x, y in zip(dl, dh):
            if x is None or y is None:
                dec.append(y if x is None else x)
                continue
            g = lambda u, v: u ** (1 - t) * v ** t
            dec.append({"sigma_after": g(x["sigma_after"], y["sigma_after"]),
                        "prompt_ratio": g(x["prompt_ratio"], y["prompt_ratio"]),
                        "after_db": x["after_db"] + t * (y["after_db"] - x["after_db"])})
        how, used = "interpolated", [lo, hi]
    # Levels against the strongest partial kept: 0 dB stays the top.
    return how, used, [None if a is None else r(a) for a in amp], [stored_decay(d) for d in dec]


def blend_cells(a, b, t):
    """Layer 91 between the measured 61 and 124: levels linear, rates geometric; missing when
    either is."""
    amp = [None if x is None or y is None else r(x + t * (y - x)) for x, y in zip(*[a[0], b[0]])]
    dec = []
    for x, y in zip(a[1], b[1]):
        if x is None or y is None:
            dec.append(None)
            continue
        g = lambda u, v: u ** (1 - t) * v ** t
        dec.append({"sigma_after": sig(g(x["sigma_after"], y["sigma_after"])),
                    "prompt_ratio": r(max(1.0, g(x["prompt_ratio"], y["prompt_ratio"]))),
                    "after_db": r(min(0.0, x["after_db"] + t * (y["after_db"] - x["after_db"])))})
    return amp, dec


def along_roots(key, i):
    """Value i (1 cents, 2 ln B) at a key, linear between measured roots, the end root's beyond."""
    if key <= ROOTS[0][0]:
        return ROOTS[0][i]
    for a, b in zip(ROOTS, ROOTS[1:]):
        if key <= b[0]:
            t = (key - a[0]) / (b[0] - a[0])
            return a[i] + t * (b[i] - a[i])
    return ROOTS[-1][i]


def tempered(key):
    return 440.0 * 2 ** ((key - 69) / 12.0)


def f1_of(key):
    stretch = along_roots(key, 1) if ROOTS else 0.0
    return 440.0 * 2 ** ((key - 69) / 12.0) * 2 ** (stretch / 1200.0)


def b_of(key):
    if ROOTS and ROOTS[0][0] - 3 <= key <= ROOTS[-1][0] + 3:
        return math.exp(along_roots(key, 2))
    return b_rule(key)


def b_rule(key):
    # Inharmonicity: lowest around the bass break, rising toward the treble.
    pts = [(21, -3.55), (33, -3.95), (45, -4.05), (60, -3.55), (84, -2.75), (108, -1.95)]
    for (k0, b0), (k1, b1) in zip(pts, pts[1:]):
        if key <= k1:
            t = (key - k0) / (k1 - k0)
            return 10 ** (b0 + t * (b1 - b0))
    return 10 ** pts[-1][1]


def fit_law(freqs):
    """f1 and B of fn = n f1 sqrt(1 + B n^2) through measured partials (least squares on fn^2/n^2)."""
    xs = [n * n for n in range(1, len(freqs) + 1)]
    ys = [(f / n) ** 2 for n, f in zip(range(1, len(freqs) + 1), freqs)]
    m = len(xs)
    sx, sy = sum(xs), sum(ys)
    sxx = sum(x * x for x in xs)
    sxy = sum(x * y for x, y in zip(xs, ys))
    slope = (m * sxy - sx * sy) / (m * sxx - sx * sx)
    icpt = (sy - slope * sx) / m
    return math.sqrt(icpt), slope / icpt


def partial_freqs(key, count, pinned=None, f1=None, B=None):
    if f1 is None:
        f1, B = f1_of(key), b_of(key)
    out = [r(n * f1 * math.sqrt(1 + B * n * n)) for n in range(1, count + 1)]
    if pinned:
        out[: len(pinned)] = pinned
    return out


def level_db(rng, key, n, f, layer_i):
    """Partial level against the strongest, dB: a falling spectrum, brighter when louder."""
    tilt = [9.0, 7.0, 5.5, 4.5][min(layer_i, 3)]
    base = -tilt * math.log2(n) - 6.0 * max(0.0, math.log2(f / 3000.0))
    return base + rng.gauss(0, 3.0)


def decay_of(rng, key, f, layer_i):
    sigma = 0.08 + 0.35 * (f / 1000.0) ** 1.1 + 0.02 * max(0, key - 60) / 10
    ratio = max(1.0, 4.0 + 10.0 * math.exp(-f / 2500.0) + rng.gauss(0, 1.5))
    after = min(0.0, -12.0 - 8.0 * math.exp(-f / 1500.0) + rng.gauss(0, 3.0) - 1.5 * layer_i)
    return {"sigma_after": sig(sigma * math.exp(rng.gauss(0, 0.15))), "prompt_ratio": r(ratio),
            "after_db": r(after)}


def voicing_note(rng, key, count, layers, pinned_freq=None, measured_share=0.6,
                 law=None, decay_share=0.85):
    f1, B = (law if law else (None, None))
    freq = partial_freqs(key, count, pinned_freq, f1, B)
    amp, dec = [], []
    for li, _ in enumerate(layers):
        arow, drow = [], []
        for n, f in enumerate(freq, start=1):
            # Upper partials of soft layers sink under the noise: not measured.
            hear = n <= 3 or rng.random() < measured_share + 0.1 * li - 0.002 * n
            if not hear:
                arow.append(None)
                drow.append(None)
                continue
            arow.append(r(level_db(rng, key, n, f, li)))
            # Weak upper partials often give no decay fit that stands (null).
            drow.append(decay_of(rng, key, f, li) if rng.random() < decay_share or n == 1 else None)
        top = max((a for a in arow if a is not None), default=0.0)
        arow = [None if a is None else r(a - top) for a in arow]
        amp.append(arow)
        dec.append(drow)
    return {"freq": freq, "amp_db": amp, "decay": dec}


def count_for(key, cap, ceiling=11000.0, least=3):
    return max(least, min(cap, int(ceiling // f1_of(key))))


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


BALANCES_NOTE = ("balances from the grand piano's measured roots (grand_measured.json); the rest "
                 "as marked under origin")


def source(extra=None, piano=True):
    s = {"note": RULES, "licence": "no recorded data used",
         "origin": {"default": "every value not listed under quoted or derived"}}
    if piano and ROOTS:
        s["note"] = NOTE
        s["licence"] = measured_licence("string laws")
        s["origin"]["interpolated"] = ("partial frequencies: n f1 sqrt(1 + B n^2) with f1's stretch "
                                       "and ln B interpolated between the measured roots")
        s["roots"] = [{"key": k, "stretch_cents": round(c, 3), "B": float("%.4g" % math.exp(b)),
                       "fit_error_cents": round(e, 3)} for k, c, b, e in ROOTS]
    if extra:
        s["origin"].update(extra)
    return s


def with_measured(key, n, made):
    """A note's layers 61 and 124 from the measured roots, 35 copied, 91 between."""
    if MEASURED:
        count = len(n["freq"])
        h61, r61, a61, d61 = measured_cells(key, 61, count)
        h124, r124, a124, d124 = measured_cells(key, 124, count)
        a91, d91 = blend_cells((a61, d61), (a124, d124), (91 - 61) / (124 - 61))
        n["amp_db"] = [list(a61), a61, a91, a124]
        n["decay"] = [list(d61), d61, d91, d124]
        made.append(f"key {key}: layer 61 {h61} from roots {r61}, layer 124 {h124} from roots "
                    f"{r124}")
    return n


def measured_origin(made):
    if not MEASURED:
        return {}
    return {"measured": ("levels and decays of layers 61 and 124 at the roots (from 20 ms): amp_db "
                         "against the strongest partial, decays fitted to the two-stage law (null "
                         "where the fit does not pin the aftersound down, and beyond the partials "
                         "the samples hold)"),
            "copied": ["layer 35 from layer 61",
                       "keys beyond the outermost roots: the nearest root's cells"],
            "interpolated": ["layer 91 between layers 61 and 124",
                             "keys between roots: each partial's cells from the two neighbouring "
                             "roots by partial number (levels linear in key, rates geometric)",
                             "partial frequencies along the measured string laws"],
            "keys": made}


def base_voicing():
    rng = random.Random(101)
    notes = {}
    copied = []

    for key in BASE_KEYS:
        n = voicing_note(rng, key, count_for(key, 122), LAYERS)
        if key not in (60, 105):
            n = with_measured(key, n, copied)
        notes[str(key)] = n
    # Key 60: its first partials as quoted, the rest on the law fitted through them.
    pinned = [261.11, 522.31, 784.42, 1046.72]
    n60 = with_measured(60, made=copied, n=voicing_note(random.Random(160), 60, count_for(60, 122), LAYERS,
                                         pinned_freq=pinned, law=fit_law(pinned)))
    for n, a in enumerate([-4.54, -1.08, -19.75, -23.91]):
        n60["amp_db"][0][n] = a
    n60["decay"][0][0] = {"sigma_after": 0.1226, "prompt_ratio": 26.695, "after_db": -26.76}
    notes["60"] = n60
    # Key 105 in full as quoted.
    d = lambda s, p, a: {"sigma_after": s, "prompt_ratio": p, "after_db": a}
    notes["105"] = {
        "freq": [3593.99, 7342.07, 10686.95],
        "amp_db": [[0.0, None, None], [0.0, -50.47, None], [-0.0, -34.47, None], [0.0, -35.6, -42.97]],
        "decay": [[d(0.1874, 15.516, -46.19), None, None],
                  [None, None, None],
                  [None, None, None],
                  [d(1.7148, 2.194, -23.69), d(2.2918, 3.646, -24.88), d(8.8384, 1.0, 0.0)]],
    }
    origin = {"quoted": ["key 105 whole (its layers 61 and 91 decays null: the root measured "
                         "there gives none)",
                         "key 60 partials 1-4 freq, layer 35 levels 1-4, layer 35 decay 1"]}
    origin.update(measured_origin(copied))
    return {"source": source(origin), "velocities": LAYERS, "notes": notes}


def top_voicing():
    rng = random.Random(102)
    copied = []
    notes = {str(k): with_measured(k, voicing_note(rng, k, count_for(k, 10, 12000.0), LAYERS,
                                                   measured_share=0.8), copied)
             for k in range(81, 106, 3)}
    return {"source": source(measured_origin(copied)), "velocities": LAYERS, "notes": notes}


def every_key_voicing():
    rng = random.Random(103)
    copied = []
    notes = {str(k): with_measured(k, voicing_note(rng, k, count_for(k, 343, 11000.0, 13), LAYERS,
                                                   decay_share=0.55), copied)
             for k in range(21, 81)}
    return {"source": source(measured_origin(copied)), "velocities": LAYERS, "notes": notes}


RATIOS = [1, 2, 3, 4, 5.5, 8, 11.5, 16.5, 23.5, 33, 46.5, 66, 94, 135]


def root_balance(parts):
    """A measured root's balance at the tone-match ratios: each partial's level against the
    power sum of the partials heard (amp_db at or above -60 dB), linear in the logarithm of the
    partial's frequency ratio to the first; None beyond the partials heard."""
    heard = [p for p in parts if p["amp_db"] >= -60.0]
    if not heard or parts[0]["amp_db"] < -60.0:
        return [None] * len(RATIOS)
    total = 10 * math.log10(sum(10 ** (p["amp_db"] / 10) for p in heard))
    pts = [(p["freq"] / parts[0]["freq"], p["amp_db"] - total) for p in heard]
    out = []
    for x in RATIOS:
        if x < pts[0][0] - 1e-9 or x > pts[-1][0] + 1e-9:
            out.append(None)
            continue
        for (x0, y0), (x1, y1) in zip(pts, pts[1:] + [pts[-1]]):
            if x0 <= x <= x1:
                w = 0.0 if x1 == x0 else math.log(x / x0) / math.log(x1 / x0)
                out.append(y0 + w * (y1 - y0))
                break
        else:
            out.append(pts[0][1] if x <= pts[0][0] else pts[-1][1])
    return out


def key_balances(key):
    """A key's balance at layers 35, 61, 91 and 124: the measured roots' (61, 124), between roots
    linear in key ratio by ratio (None where either neighbour has none), the nearest root's
    beyond them; 35 copied from 61, 91 between 61 and 124."""
    def at(layer):
        roots = sorted({k for k, l in MEASURED if l == layer})
        if key <= roots[0] or key >= roots[-1]:
            return root_balance(MEASURED[(roots[0] if key <= roots[0] else roots[-1], layer)])
        lo = max(k for k in roots if k <= key)
        hi = min(k for k in roots if k >= key)
        bl, bh = root_balance(MEASURED[(lo, layer)]), root_balance(MEASURED[(hi, layer)])
        if lo == hi:
            return bl
        t = (key - lo) / (hi - lo)
        return [None if x is None or y is None else x + t * (y - x) for x, y in zip(bl, bh)]
    b61, b124 = at(61), at(124)
    t = (91 - 61) / (124 - 61)
    b91 = [None if x is None or y is None else x + t * (y - x) for x, y in zip(b61, b124)]
    return [b61, b61, b91, b124]


TONE_QUOTED_60 = [-1.21, -0.31, -3.87, -4.23, -6.66, -4.04, -4.19, -2.93, -2.05, -1.44, -1.01, -0.7,
                  -0.49, -0.35]
TONE_LEVEL_60 = [1.6, 2.35, 0.76, 0.49]


def tone_match():
    # The corrections toward the measured balance need the note model's rule series: until then
    # 0, but the quoted row; the measured balances they will come from are kept in "source".
    db = [[[0.0] * len(RATIOS) for _ in LAYERS] for _ in BASE_KEYS]
    level = [list(TONE_LEVEL_60) for _ in BASE_KEYS]
    i60 = BASE_KEYS.index(60)
    db[i60][0] = list(TONE_QUOTED_60)
    s = source({"quoted": ["key 60 layer 35 db", "key 60 level"],
                "default": "db 0 elsewhere (the correction toward the balances below awaits the "
                           "note model's rule series)",
                "interpolated": "level: through the one quoted row (key 60's), at every key"},
               piano=False)
    if MEASURED:
        s["licence"] = measured_licence("balances")
        s["note"] = BALANCES_NOTE
        s["balances"] = {str(k): [[None if x is None else r(x) for x in row]
                                  for row in key_balances(k)] for k in BASE_KEYS}
        s["origin"]["measured"] = ("balances: each partial's level against the power sum of the "
                                   "partials heard, at the ratios, at layers 61 and 124 of the "
                                   "roots (35 copied from 61, 91 between, keys between roots "
                                   "interpolated)")
    return {"source": s, "keys": BASE_KEYS, "velocities": LAYERS, "ratios": RATIOS, "db": db,
            "level": level}


def tone_even():
    """Each key's balance moved onto its register's smoothed line: the correction at each ratio
    and layer is the mean balance of the keys within six of it (those that have one) minus the
    key's own; 0 where the key has no balance there. The level rows are 0."""
    keys = list(range(21, 109))
    if MEASURED:
        bal = {k: key_balances(k) for k in keys}
        db = []
        for k in keys:
            rows = []
            for li in range(len(LAYERS)):
                row = []
                for i in range(len(RATIOS)):
                    own = bal[k][li][i]
                    near = [bal[j][li][i] for j in range(max(21, k - 6), min(108, k + 6) + 1)
                            if bal[j][li][i] is not None]
                    row.append(0.0 if own is None else r(sum(near) / len(near) - own))
                rows.append(row)
            db.append(rows)
        origin = {"measured": "from the balances at the roots (as in tone_match.json's source)",
                  "derived": "every row but the quoted one: the register's smoothed line (the "
                             "mean over the keys within six) minus the key's balance, 0 beyond "
                             "the partials heard"}
    else:
        db = [[[0.0] * len(RATIOS) for _ in LAYERS] for _ in keys]
        origin = {}
    db[60 - 21][0] = [0.57, -1.03, -2.38, -1.67, -1.17, -0.82, -0.57, -0.4, -0.28, -0.2, -0.14, -0.1,
                      -0.07, -0.05]
    origin["quoted"] = ["key 60 layer 35 db"]
    s = source(origin, piano=False)
    if MEASURED:
        s["note"] = BALANCES_NOTE
        s["licence"] = measured_licence("balances")
    return {"source": s, "keys": keys, "velocities": LAYERS, "ratios": RATIOS, "db": db,
            "level": [[0.0] * 4 for _ in range(88)]}


def main():
    dump("voicing_base.json", base_voicing())
    dump("voicing_top.json", top_voicing())
    dump("voicing_every.json", every_key_voicing())
    dump("tone_match.json", tone_match())
    dump("tone_even.json", tone_even())
    if DIFFERENT:
        sys.exit("not as this script writes them: " + ", ".join(DIFFERENT))


main()
