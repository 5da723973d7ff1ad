#!/usr/bin/env python3
"""Writes the 31 built-in preset texts and the two reference phrases (standard library only).

Run from anywhere: python3 app/presets/make_presets.py [--level TOOL]
Each preset starts from the parameter table's defaults with its product's base overrides (both
read from the C++ sources, so the two never drift apart), then takes the changes listed below.
Rooms are named after the generated rooms of dsp/room_types.h and take that room's values.
Writes NN-name.json beside this script; the build embeds the committed files in this order.
Run this only to change the presets.

Levels. Every preset of a product plays its reference phrase (reference-<product>.mid, written
here too) at one loudness, the product's common level: levels.tsv holds that level and, per
preset, the offset in dB added to the output `gain` of every layer of its text. With --level
TOOL (the measuring program, built as build/app/preset_levels) the texts are written, measured
by the tool, and written again re-levelled: the common level is the product's default sound's
loudness, or lower when that is needed to keep the phrase struck at velocity 127 under
PEAK_CEILING on every preset. A change to the sound design re-levels with that one command.
"""
import json
import math
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))


def source(path):
    with open(os.path.join(TOP, path), encoding="utf-8") as f:
        text = f.read()
    return re.sub(r"//[^\n]*", "", text)


TOKEN = re.compile(r'"(?:\\.|[^"\\])*"|-?\d+(?:\.\d*)?(?:e[-+]?\d+)?|\w+|[{}(),]')


def tokens(text, start):
    """The tokens of the braced initialiser that follows `start`."""
    body = text[text.index(start) + len(start):]
    return TOKEN.findall(body[: body.index("}};")])


def rows_of(toks):
    """(name, [numbers]) for every {"name", "text"..., numbers...} and amp("name") entry."""
    rows, i = [], 0
    while i < len(toks):
        if toks[i] == "{" and i + 1 < len(toks) and toks[i + 1].startswith('"'):
            j, strings, numbers = i + 1, [], []
            while toks[j] != "}":
                t = toks[j]
                if t.startswith('"'):
                    strings.append(t[1:-1])
                elif t not in (",",) and re.fullmatch(r"-?[\d.e+-]+", t):
                    numbers.append(float(t))
                elif t not in (",",):
                    numbers.append(t)
                j += 1
            rows.append((strings[0], strings, numbers))
            i = j
        elif toks[i] == "amp" and toks[i + 1] == "(":
            rows.append((toks[i + 2][1:-1], None, "amp"))
            i += 3
        i += 1
    return rows


def parameter_table():
    amp_rows = rows_of(tokens(source("amp/amp_params.h"), "AMP_PARAMS{{"))
    amp = {name: nums for name, _, nums in amp_rows}
    table = []
    for name, _, nums in rows_of(tokens(source("engine/params_table.cpp"), "PARAMS{{")):
        lo, hi, default = amp[name] if nums == "amp" else nums
        table.append((name, lo, hi, default))
    assert len(table) == 145, len(table)
    return table


def overrides(symbol):
    text = source("app/product.cpp")
    body = text[text.index(symbol + "[] = {"):]
    body = body[: body.index("};")]
    return [(n, float(v)) for n, v in re.findall(r'\{"(\w+)",\s*(-?[\d.]+)\}', body)]


def rooms():
    out = {}
    room_rows = rows_of(tokens(source("dsp/room_types.h"), "ROOM_TYPES{{"))
    for i, (name, _, nums) in enumerate(room_rows):
        amount, decay, size, predelay, brightness = nums[:5]
        out[name] = {"reverb_amount": amount, "reverb_decay": decay, "reverb_size": size,
                     "reverb_predelay": predelay, "reverb_brightness": brightness,
                     "reverb_character": i + 1}
    return out


sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(TOP, "demo"))
from make_demo_song import track  # noqa: E402  (one MIDI track writer for both scripts)

TABLE = parameter_table()
ROOMS = rooms()
BASE = {"FretVerra": overrides("GUITAR_OVERRIDES"), "LowVerra": overrides("BASS_OVERRIDES")}

# ---- Building blocks of the sound design ----

ELECTRIC = {  # a solid-body guitar: the strings through the magnetic pickup, no box
    "pickup_mix": 1, "body_mix": 0, "body_radiate": 0, "string_sustain": 9, "string_hf": 1400,
    "string_plain_sustain": 0, "pickup_point": 0.16, "pickup_hz": 3800, "pickup_q": 1.8,
    "pickup_tone": 0.9, "pickup_aperture": 0.008, "pluck_point": 0.12, "pluck_soft": 0.35,
    "pick_attack": 2, "string_stiffness": 4, "finger_noise": 0.3,
}
SINGLE_COIL = {"pickup_coils": 0, "pickup_hz": 4500, "pickup_q": 2.4}
HUMBUCKER = {"pickup_coils": 0.03, "pickup_hz": 2800, "pickup_q": 1.4, "pickup_level": 4}
NECK = {"pickup_point": 0.24}
BRIDGE = {"pickup_point": 0.07}

STEEL = {  # the steel-string acoustic: the guitar base with its own box
    "body_modes": 3, "body_mix": 1, "pickup_mix": 0, "string_life": 1,
}
NYLON = {  # nylon strings on a classical box, played with the fingers
    "body_modes": 2, "body_mix": 1, "pickup_mix": 0, "string_wound": 3, "string_stiffness": 2,
    "string_hf": 700, "string_plain_hf": 2500, "string_plain_sustain": 1.1,
    "string_plain_knee": 1500, "pluck_soft": 0.85, "pluck_flesh": 4000, "pick_attack": 0,
    "body_radiate": 2, "finger_noise": 0.4, "pitch_glide": 3,
}
FINGERS = {"pick_attack": 0, "pluck_soft": 0.8, "pluck_flesh": 5000}
PICK = {"pick_attack": 5, "pluck_soft": 0.15}


def amp(**values):
    out = {"amp_on": 1}
    out.update({(k if k.startswith("cab_") else "amp_" + k): v for k, v in values.items()})
    return out


def room(name, amount=None):
    out = dict(ROOMS[name])
    if amount is not None:
        out["reverb_amount"] = amount
    return out


def merge(*parts, **more):
    """The parts and the named values in order; a named value that is a dict is a part."""
    out = {}
    for p in parts:
        out.update(p)
    for name, value in more.items():
        if isinstance(value, dict):
            out.update(value)
        else:
            out[name] = value
    return out


# ---- The 31 presets, in their stored order ----
# (name, product, family, description, changes, layers); layers: None for a plain text, else a
# list of (slot, level, channels, octave, delay, changes of that layer).

G, B = "FretVerra", "LowVerra"

PRESETS = [
    ("Session Electric Guitar", G, "Session",
     "A clean electric for any style: clear and even, a little sparkle from a clean amp, ready "
     "for chords or lines",
     merge(ELECTRIC, SINGLE_COIL, amp_=amp(gain=4, treble=6, bright=0.5, cab_back=2),
           room_=room("Studio", 0.15)), None),
    ("Upright Bass", B, "Session",
     "A double bass played pizzicato: woody and warm, a soft attack and a deep bloom, for jazz, "
     "folk and swing",
     merge(FINGERS, pickup_mix=0, body_mix=1, body_modes=0, body_size=2.6, body_air=58,
           body_top=150, body_ring=0.35, body_couple=2, string_sustain=5, string_hf=260,
           string_scale=1.05, string_stiffness=14, pluck_point=0.3, pluck_soft=1,
           pluck_flesh=1800, pluck_rise=4, finger_noise=0.6, pitch_glide=4, amp_on=0), None),
    ("Campfire", G, "Steel-String Acoustic",
     "A big steel-string strummed with a pick: deep lows, bright new strings, chords that ring "
     "out together",
     merge(STEEL, PICK, body_size=1.15, body_bright=0.65, string_sustain=14, strum_spread=40,
           string_sympathy=0.8), None),
    ("Heartland", G, "Steel-String Acoustic",
     "A dreadnought steel-string: the big box, deep and full lows under a crisp pick, for "
     "strumming, country and singer-songwriters",
     merge(STEEL, PICK, body_size=1.25, body_air=92, body_back=1.2, body_bright=0.55,
           pluck_soft=0.25, string_sustain=13), None),
    ("Front Porch", G, "Steel-String Acoustic",
     "A small parlour guitar played with the fingers: sweet and close, light in the lows, for "
     "folk and fingerpicking",
     merge(STEEL, FINGERS, body_size=0.8, body_air=112, body_bright=0.6, string_sustain=10,
           pluck_point=0.1, string_scale=0.63, eq_63=-2), None),
    ("Doubled Steel", G, "Steel-String Acoustic",
     "A steel-string played twice, side by side, a few milliseconds apart: wide and thick, for a "
     "rhythm part that fills the stereo",
     merge(STEEL, PICK, body_size=1.1, string_sustain=12, body_width=0.6),
     [("A", 0, "all", 0, 0, {"pluck_point": 0.07, "pluck_soft": 0.2}),
      ("B", -3, "all", 0, 18, {"pluck_point": 0.11, "pluck_soft": 0.35})]),
    ("Andalusia", G, "Nylon-String Acoustic",
     "A classical guitar with nylon strings: warm and round under the fingers, soft highs, for "
     "Spanish and classical pieces and bossa nova",
     merge(NYLON, body_size=1, body_bright=0.5, string_sustain=9, pluck_point=0.14), None),
    ("Serenata", G, "Nylon-String Acoustic",
     "A concert classical guitar played warm over the sound hole: deeper and rounder than "
     "Andalusia, for ballads, bossa nova and fingerstyle",
     merge(NYLON, body_size=1.08, body_bright=0.42, string_sustain=10, pluck_point=0.22,
           pluck_soft=0.9, string_hf=600), None),
    ("Nocturno", G, "Nylon-String Acoustic",
     "A nylon-string guitar with a big, long-ringing body, played soft: deeper than Serenata and "
     "smoother than Madera, for ballads, strummed chords and fingerstyle",
     merge(NYLON, body_size=1.18, body_ring=0.3, body_bright=0.4, string_sustain=14,
           pluck_point=0.2, pluck_soft=0.95, string_hf=550, pluck_dynamics=0.35), None),
    ("Madera", G, "Nylon-String Acoustic",
     "A large-body nylon-string guitar: the darkest of the nylons, deep and warm, smooth highs "
     "and a singing body, for ballads, fingerstyle and slow bossa nova",
     merge(NYLON, body_size=1.3, body_ring=0.25, body_bright=0.25, body_air=90,
           string_sustain=12, pluck_point=0.18, pluck_soft=1, string_hf=450,
           string_plain_hf=1800), None),
    ("Neon Diner", G, "Electric Clean",
     "A glassy, sparkling clean electric: a single-coil pickup into a bright clean amp, for "
     "funk, pop and surf",
     merge(ELECTRIC, SINGLE_COIL, pickup_point=0.11, pickup_hz=5200, pickup_tone=1,
           amp_=amp(gain=6, bass=4.5, middle=4.5, presence=6.5, sag=0.3, bright=1, cab_back=2),
           room_=room("Plate", 0.15)), None),
    ("Smoke Ring", G, "Electric Clean",
     "A hollow-body jazz guitar in a small club: round and mellow, flatwound strings, the tone "
     "rolled back, for comping and ballads",
     merge(ELECTRIC, HUMBUCKER, NECK, FINGERS, body_mix=0.25, body_modes=1, body_size=1.2,
           string_hf=450, string_sustain=6, string_life=0.3, pickup_tone=0.35,
           amp_=amp(gain=3, bass=6, treble=4.5, presence=4.5, cab_back=2), room_=room("Jazz Club")),
     None),
    ("Golden Hour", G, "Electric Clean",
     "A warm clean electric on the edge of breaking up: a single coil into a crunch amp turned "
     "low, clean when played soft and a touch of grit when you dig in, for blues, soul and "
     "country",
     merge(ELECTRIC, SINGLE_COIL, pickup_point=0.18, pluck_dynamics=0.75,
           amp_=amp(voice=2, gain=3, bass=5, middle=5.5, master=4, sag=0.5, cab_back=2),
           room_=room("Live Room", 0.15)), None),
    ("Bright Days", G, "Electric Clean",
     "A thin, bright, biting clean electric: a hard pick right by the bridge, through the bridge "
     "pickup wide open, into a bright clean amp",
     merge(ELECTRIC, SINGLE_COIL, BRIDGE, PICK, pluck_point=0.05, pluck_soft=0.05, pickup_tone=1,
           amp_=amp(gain=5, bass=4, treble=7.5, presence=7, bright=1, cab_back=2)), None),
    ("A Little Mellow", G, "Electric Clean",
     "A round, soft, full clean electric: fingers over the neck, through the neck pickup with "
     "the tone eased back, into a warm clean amp",
     merge(ELECTRIC, SINGLE_COIL, NECK, FINGERS, pluck_point=0.3, pluck_soft=0.9,
           pickup_tone=0.6, amp_=amp(gain=3, bass=6, treble=4.5, presence=4.5, cab_back=2),
           room_=room("Studio", 0.15)), None),
    ("Roadhouse", G, "Electric Crunch",
     "A '50s rock and roll guitar: a small combo turned up until it breaks up, gritty and "
     "lively, for rockabilly and blues",
     merge(ELECTRIC, SINGLE_COIL, PICK,
           amp_=amp(voice=1, gain=7, bass=5, middle=6, treble=6, master=7, sag=0.7,
                    cab_speakers=1, cab_back=2, cab_cone=0.7),
           room_=room("Wood Room", 0.18)), None),
    ("Arena Lights", G, "Electric Crunch",
     "A '70s rock crunch: a humbucker into a stack, the mids forward, for big chords and riffs",
     merge(ELECTRIC, HUMBUCKER, PICK,
           amp_=amp(voice=2, gain=6, bass=4.5, middle=7, treble=6, presence=6, master=6.5,
                    cab_speakers=6, cab_back=1, cab_mic_distance=8),
           room_=room("Live Room", 0.15)), None),
    ("Sunset Strip", G, "Electric Crunch",
     "An '80s hard rock crunch: a humbucker into a crunch amp turned way up, hot and punchy, "
     "tight lows and a bright edge, for big riffs and rock leads",
     merge(ELECTRIC, HUMBUCKER, BRIDGE, PICK,
           amp_=amp(voice=2, gain=8.5, bass=4, middle=6, treble=7, presence=7, master=8,
                    sag=0.25, tight=150, cab_speakers=6, cab_back=1),
           room_=room("Plate", 0.12)), None),
    ("Afterburner", G, "Electric Heavy",
     "A singing lead: thick and smooth, long sustain high up the neck, a plate behind it, for "
     "solos",
     merge(ELECTRIC, HUMBUCKER, NECK, PICK, string_sustain=18, hand_position=7, held_cents=2,
           amp_=amp(voice=3, gain=5, bass=4, middle=6, treble=5.5, presence=6, master=6, tight=150,
               cab_speakers=6, cab_back=1),
           room_=room("Plate", 0.28)), None),
    ("Iron Foundry", G, "Electric Heavy",
     "A tight metal rhythm guitar tuned a step down: heavy gain, scooped mids, for chugs and "
     "big riffs",
     merge(ELECTRIC, HUMBUCKER, BRIDGE, PICK, string_low=38,
           amp_=amp(voice=3, gain=6.5, bass=5, middle=2, treble=6.5, presence=6.5, resonance=3,
               sag=0.15, tight=200, cab_speakers=6, cab_back=1, cab_cone=0.6)), None),
    ("Black Anvil", G, "Electric Heavy",
     "A seven-string for modern metal, down to low B: the most gain, dark and crushing",
     # B-E-A-D-G-B-E: fourths, with the major third from G up to B at the sixth string.
     merge(ELECTRIC, HUMBUCKER, BRIDGE, PICK, string_count=7, string_low=35, string_third=6,
           string_wound=5, string_scale=0.68,
           amp_=amp(voice=3, gain=8, bass=4, middle=3, treble=4.5, presence=4, resonance=3, sag=0.1,
               tight=250, cab_speakers=6, cab_back=1, cab_cone=0.4, cab_mic_place=0.6)), None),
    ("Two Guitars", G, "Band",
     "A guitar band in one: a lead on channel 15 picked high up the neck, a rhythm on 16 "
     "strumming chords",
     merge(STEEL, string_sustain=12),
     [("A", 0, [15], 0, 0, {"hand_position": 7, "pluck_point": 0.08, "pluck_soft": 0.15,
                            "gain": 0}),
      ("B", -3, [16], 0, 0, {"hand_position": 0, "pluck_point": 0.14, "pluck_soft": 0.4,
                             "gain": -2})]),
    ("Timberline", B, "Acoustic",
     "An acoustic bass guitar: a big hollow body, warm and woody, for unplugged sets and folk",
     merge(FINGERS, pickup_mix=0, body_mix=1, body_modes=3, body_size=1.6, body_air=80,
           body_ring=0.25, string_sustain=8, string_hf=300, string_scale=0.86, amp_on=0), None),
    ("Bandstand", B, "Acoustic",
     "An upright on a club stage, through its pickup and a clean bass amp: round and present, "
     "a walking line heard clearly",
     merge(FINGERS, pickup_mix=0.6, pickup_piezo_nf=1.2, body_mix=0.6, body_modes=0,
           body_size=2.6, body_air=58, body_ring=0.3, string_sustain=6, string_hf=300,
           string_scale=1.05, string_stiffness=14, pluck_point=0.28, pluck_soft=1,
           pluck_rise=3,
           amp_=amp(voice=5, gain=3, bass=6, treble=4, input=1, di=0.5, cab_speakers=7),
           room_=room("Jazz Club", 0.15)), None),
    ("Midnight Walk", B, "Electric",
     "A jazz electric bass with flatwound strings: dark, round and short, for walking lines "
     "late at night",
     merge(FINGERS, string_sustain=7, string_hf=70, pickup_point=0.2, pickup_tone=0.05,
           pluck_soft=1, amp_=amp(voice=4, gain=3, bass=6, middle=5.5, cab_speakers=7),
           room_=room("Jazz Club", 0.12)), None),
    ("Freight Train", B, "Electric",
     "A rock bass played with a pick: punchy and growling, through a tube amp into a big cabinet",
     merge(PICK, pick_attack=6, pick_attack_hz=3000, string_hf=300, pickup_tone=0.5,
           pluck_point=0.15,
           amp_=amp(voice=4, gain=6.5, bass=6, middle=6, treble=7, presence=6.5, master=6,
               cab_speakers=8)), None),
    ("Bulldozer", B, "Electric",
     "A five-string metal bass down to low B: picked hard and distorted, its clean lows kept "
     "underneath",
     merge(PICK, string_count=5, string_low=23, pick_attack=7, pluck_soft=0.1, string_hf=350,
           pickup_tone=0.6, pluck_dynamics=0.8,
           amp_=amp(voice=3, gain=5, bass=6, middle=4, treble=6, di=0.55, cab_speakers=8)), None),
    ("Open Tone", B, "Electric",
     "The session bass with its tone wide open: bright, with the pickup's own edge",
     {"pickup_tone": 1}, None),
    ("Picked", B, "Electric",
     "The session bass played with a pick: a clear, punchy attack",
     {"pluck_soft": 0.15, "pick_attack": 6, "pick_attack_ms": 60}, None),
    ("Five-String", B, "Electric",
     "The session bass with a low B string under the E, for the deepest notes",
     {"string_count": 5, "string_low": 23}, None),
    ("Octave Double", B, "Electric",
     "The session bass with the same line an octave up, quieter, for a fuller line",
     {},
     [("A", 0, "all", 0, 0, {}),
      ("B", -9, "all", 1, 0, {"pickup_tone": 0.3})]),
]

# The values stated for every preset: (strings, lowest string, amplifier on).
STATED = {
    "Session Electric Guitar": (6, 40, 1), "Upright Bass": (4, 28, 0), "Campfire": (6, 40, 0),
    "Heartland": (6, 40, 0), "Front Porch": (6, 40, 0), "Doubled Steel": (6, 40, 0),
    "Andalusia": (6, 40, 0), "Serenata": (6, 40, 0), "Nocturno": (6, 40, 0),
    "Madera": (6, 40, 0), "Neon Diner": (6, 40, 1), "Smoke Ring": (6, 40, 1),
    "Golden Hour": (6, 40, 1), "Bright Days": (6, 40, 1), "A Little Mellow": (6, 40, 1),
    "Roadhouse": (6, 40, 1), "Arena Lights": (6, 40, 1), "Sunset Strip": (6, 40, 1),
    "Afterburner": (6, 40, 1), "Iron Foundry": (6, 38, 1), "Black Anvil": (7, 35, 1),
    "Two Guitars": (6, 40, 0), "Timberline": (4, 28, 0), "Bandstand": (4, 28, 1),
    "Midnight Walk": (4, 28, 1), "Freight Train": (4, 28, 1), "Bulldozer": (5, 23, 1),
    "Open Tone": (4, 28, 0), "Picked": (4, 28, 0), "Five-String": (5, 23, 0),
    "Octave Double": (4, 28, 0),
}


def number(v):
    v = float(v)
    return int(v) if v.is_integer() else v


def params_of(product, *changes):
    values = {name: default for name, _, _, default in TABLE}
    for name, value in BASE[product]:
        values[name] = value
    for change in changes:
        for name, value in change.items():
            assert name in values, name
            values[name] = value
    out = {}
    for name, lo, hi, _ in TABLE:
        v = values[name]
        assert lo <= v <= hi, (name, v, lo, hi)
        out[name] = number(v)
    return out


def levelled(params, offset):
    if offset:
        params["gain"] = number(round(params["gain"] + offset, 2))
        assert -40 <= params["gain"] <= 12, params["gain"]
    return params


def text_of(name, product, family, description, changes, layers, offset=0.0):
    doc = {"name": name, "product": product, "description": description, "family": family}
    strings = STATED[name]
    stated = {"string_count": strings[0], "string_low": strings[1], "amp_on": strings[2],
              "engine": 0}
    if layers is None:
        doc["base"] = "default"
        doc["params"] = levelled(params_of(product, changes, stated), offset)
    else:
        doc["layers"] = []
        for slot, level, channels, octave, delay, own in layers:
            doc["layers"].append({
                "slot": slot, "level": level, "channels": channels, "octave": octave,
                "delay": delay, "base": "default",
                "params": levelled(params_of(product, changes, own, stated), offset)})
    return json.dumps(doc, indent=2, ensure_ascii=False) + "\n"


# ---- Levels ----

LEVELS = os.path.join(HERE, "levels.tsv")
PEAK_CEILING = -1.5  # dBFS: the phrase at velocity 127 stays this far under full scale


def read_levels():
    """({product: common level}, {preset: gain offset}) from levels.tsv; empty when it is missing."""
    common, offsets = {}, {}
    if os.path.exists(LEVELS):
        with open(LEVELS, encoding="utf-8") as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                kind, name, value = line.rstrip("\n").split("\t")
                (common if kind == "level" else offsets)[name] = float(value)
    return common, offsets


def write_levels(common, offsets):
    with open(LEVELS, "w", encoding="utf-8") as f:
        f.write("# Made by make_presets.py --level: each product's common level (LUFS of its\n"
                "# reference phrase), and each preset's offset in dB on the output gain.\n")
        for product in sorted(common):
            f.write("level\t%s\t%.2f\n" % (product, common[product]))
        for p in PRESETS:
            f.write("gain\t%s\t%.2f\n" % (p[0], offsets.get(p[0], 0.0)))


def measure(tool, product):
    """{name: (LUFS, peak dBFS at velocity 127)} of the product's texts and its "default"."""
    out = subprocess.run([tool, product, HERE, str(os.cpu_count() or 2)], check=True,
                         capture_output=True, text=True).stdout
    rows = [line.split("\t") for line in out.splitlines()]
    return {name: (float(lufs), float(peak)) for name, lufs, peak in rows}


def show(title, product, measured, common):
    print("%s, %s (common level %.2f LUFS):" % (product, title, common))
    for name, (lufs, peak) in measured.items():
        print("  %-24s %7.2f LUFS  %+6.2f LU  peak at 127 %7.2f dBFS"
              % (name, lufs, lufs - common, peak))


def level(tool):
    common, offsets = read_levels()
    write_texts(offsets)
    before = {product: measure(tool, product) for product in (B, G)}
    for product, measured in before.items():
        presets = {n: m for n, m in measured.items() if n != "default"}
        # The loudest the presets can all be with the struck phrase under the ceiling.
        room = min(lufs - peak for lufs, peak in presets.values()) + PEAK_CEILING
        common[product] = math.floor(min(measured["default"][0], room) * 10) / 10
        show("before", product, measured, common[product])
        for name, (lufs, _) in presets.items():
            offsets[name] = round(offsets.get(name, 0.0) + common[product] - lufs, 2)
    write_levels(common, offsets)
    write_texts(offsets)
    for product in (B, G):
        show("after", product, measure(tool, product), common[product])


# ---- Reference phrases ----

PPQ = 480
QUARTER = PPQ  # ticks; the phrases run at 100 beats per minute
VELOCITIES = [60, 95, 75, 110, 85, 65, 100, 70, 90, 105, 80, 62, 98, 72, 108, 88]


def write_phrase(path, name, notes):
    """notes: (channel, key, start tick, length in ticks, velocity)."""
    events = []
    for channel, key, start, length, velocity in notes:
        events.append((start, 1, bytes([0x90 | channel, key, velocity])))
        events.append((start + length - 24, 0, bytes([0x80 | channel, key, 64])))
    events.sort(key=lambda e: (e[0], e[1]))
    tempo = b"\xff\x51\x03" + (600000).to_bytes(3, "big")
    head = [(0, tempo), (0, b"\xff\x03" + bytes([len(name)]) + name.encode())]
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ))
        f.write(track(head + [(t, m) for t, _, m in events]))


# Each phrase is four rounds of eight beats, each closed before the next: two rounds over the
# instrument's range, every one reaching low, middle and high, then the same two backwards, each
# note with its own velocity again. Both halves play the same notes at the same strengths, so a
# test may render the first half alone and hear the whole phrase's level.
BASS_ROUNDS = [[28, 35, 40, 47, 52, 55, 45, 33], [31, 38, 43, 50, 53, 48, 41, 29]]
GUITAR_ROUNDS = [([40, 52, 64, 76, 59, 47], [40, 47, 52, 56, 59, 64]),
                 ([45, 57, 69, 81, 62, 50], [45, 52, 57, 60, 64])]
CHORD_VELOCITIES = [80, 100]
ROUND_TICKS = 8 * QUARTER


def there_and_back(rounds):
    """The rounds, then the same rounds backwards, each reversed."""
    return rounds + [list(reversed(r)) for r in reversed(rounds)]


def bass_phrase():
    """Single notes, quarter notes."""
    played = [[(key, VELOCITIES[r * 8 + i]) for i, key in enumerate(keys)]
              for r, keys in enumerate(BASS_ROUNDS)]
    notes = []
    for r, line in enumerate(there_and_back(played)):
        for i, (key, velocity) in enumerate(line):
            notes.append((0, key, r * ROUND_TICKS + i * QUARTER, QUARTER, velocity))
    return notes


def guitar_phrase():
    """Per round six single notes on MIDI channel 15, then a chord strummed down (20 ms from
    string to string) and held two beats on channel 16: the channels of the layered "Two
    Guitars", which every other preset plays on any channel."""
    lines = there_and_back([[(key, VELOCITIES[r * 8 + i]) for i, key in enumerate(keys)]
                            for r, (keys, _) in enumerate(GUITAR_ROUNDS)])
    chords = [(chord, v) for (_, chord), v in zip(GUITAR_ROUNDS, CHORD_VELOCITIES)]
    chords += list(reversed(chords))
    notes = []
    for r, (line, (chord, velocity)) in enumerate(zip(lines, chords)):
        at = r * ROUND_TICKS
        for i, (key, v) in enumerate(line):
            notes.append((14, key, at + i * QUARTER, QUARTER, v))
        at += len(line) * QUARTER
        for s, key in enumerate(chord):
            notes.append((15, key, at + 16 * s, 2 * QUARTER - 16 * s, velocity))
    return notes


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def write_texts(offsets):
    assert len(PRESETS) == 31
    for old in os.listdir(HERE):
        if old.endswith(".json"):
            os.remove(os.path.join(HERE, old))
    for i, preset in enumerate(PRESETS, 1):
        path = os.path.join(HERE, "%02d-%s.json" % (i, slug(preset[0])))
        with open(path, "w", encoding="utf-8") as f:
            f.write(text_of(*preset, offset=offsets.get(preset[0], 0.0)))


def main():
    write_phrase(os.path.join(HERE, "reference-lowverra.mid"), "LowVerra reference phrase",
                 bass_phrase())
    write_phrase(os.path.join(HERE, "reference-fretverra.mid"), "FretVerra reference phrase",
                 guitar_phrase())
    if sys.argv[1:2] == ["--level"] and len(sys.argv) == 3:
        level(os.path.abspath(sys.argv[2]))
    elif len(sys.argv) == 1:
        write_texts(read_levels()[1])
    else:
        sys.exit("usage: make_presets.py [--level TOOL]")


if __name__ == "__main__":
    main()
