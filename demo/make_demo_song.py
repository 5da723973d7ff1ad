#!/usr/bin/env python3
"""Writes demo-bassline.mid: a short bass line (type 1 Standard MIDI File, 480 ticks per
quarter note, 96 beats per minute) used as the main job's demo render."""
import struct
import sys

PPQ = 480
TEMPO_US = 625000  # 96 bpm


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(events):
    """events: (tick, bytes) in time order; returns an MTrk chunk."""
    data = b""
    last = 0
    for tick, msg in events:
        data += vlq(tick - last) + msg
        last = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def main(path):
    q = PPQ
    e8 = q // 2
    # (key, start in eighths, length in eighths, velocity): E minor groove, then a walk up.
    riff = [(28, 0, 2, 100), (28, 2, 1, 70), (40, 3, 1, 90), (28, 4, 2, 96), (31, 6, 1, 84), (33, 7, 1, 88)]
    phrase = []
    for bar in range(4):
        root = [28, 28, 36, 33][bar]
        for key, at, ln, vel in riff:
            phrase.append((key - 28 + root, bar * 8 + at, ln, vel))
    walk = [(28, 32, 2, 104), (31, 34, 2, 90), (33, 36, 2, 94), (35, 38, 2, 98), (36, 40, 4, 100),
            (35, 44, 2, 86), (33, 46, 2, 88), (31, 48, 2, 92), (28, 50, 6, 110)]
    notes = phrase + walk
    ev = []
    for key, at, ln, vel in notes:
        start = at * e8
        end = (at + ln) * e8 - 20
        ev.append((start, 1, bytes([0x90, key, vel])))
        ev.append((end, 0, bytes([0x80, key, 64])))
    ev.sort(key=lambda x: (x[0], x[1]))
    conductor = [(0, b"\xff\x51\x03" + TEMPO_US.to_bytes(3, "big")),
                 (0, b"\xff\x58\x04\x04\x02\x18\x08")]
    name = b"LowVerra demo bass line"
    bass = [(0, b"\xff\x03" + bytes([len(name)]) + name)] + [(t, m) for t, _, m in ev]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, 2, PPQ)
    with open(path, "wb") as f:
        f.write(header + track(conductor) + track(bass))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "demo-bassline.mid")
