#!/usr/bin/env python3
"""Draws the products' icons and pictures as PNG files (standard library only).

Run from anywhere: python3 app/images/draw_images.py
Writes lowverra_icon.png, lowverra_picture.png, fretverra_icon.png, fretverra_picture.png and
the composer's end-card icons scoreverra_icon_150.png and scoreverra_icon_130.png beside this
script. The build embeds the committed files; run this only to change them.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, rows, alpha):
    """rows: list of bytes, each width * (4 if alpha else 3) long."""
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    bpp = 4 if alpha else 3
    raw = bytearray()
    for row in rows:
        assert len(row) == width * bpp
        # Sub filter: each byte minus the byte one pixel to the left.
        raw.append(1)
        raw += bytes(row[:bpp])
        raw += bytes((row[i] - row[i - bpp]) & 0xFF for i in range(bpp, len(row)))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def clamp8(v):
    return max(0, min(255, int(round(v))))


def coverage(d):
    """Share of a pixel inside an edge at signed distance d (negative = inside)."""
    return max(0.0, min(1.0, 0.5 - d))


# ---------------------------------------------------------------- icon

def draw_icon(path, strings, top, bottom, accent):
    size = 256
    radius = 52.0
    rows = []
    cx, cy = 128.0, 150.0
    ring_r, ring_w = 62.0, 10.0
    xs = [128 + (i - (strings - 1) / 2) * (88.0 / max(strings - 1, 1)) for i in range(strings)]
    for y in range(size):
        row = bytearray()
        py = y + 0.5
        for x in range(size):
            px = x + 0.5
            # Rounded square.
            qx = max(abs(px - 128) - (128 - radius), 0.0)
            qy = max(abs(py - 128) - (128 - radius), 0.0)
            d = math.hypot(qx, qy) - radius
            a = coverage(d)
            col = mix(top, bottom, y / (size - 1))
            # The sound hole: a ring in the accent colour.
            dr = abs(math.hypot(px - cx, py - cy) - ring_r) - ring_w / 2
            col = mix(col, accent, coverage(dr))
            # The strings, running from the top edge into the sound hole's middle.
            if 28 <= py <= 226:
                for i, sx in enumerate(xs):
                    w = 2.2 + 2.0 * (strings - 1 - i) / max(strings - 1, 1)
                    ds = abs(px - sx) - w / 2
                    c = coverage(ds)
                    if c > 0:
                        col = mix(col, (236, 232, 222), c)
            # The bridge under the strings.
            db = max(abs(px - 128) - 62, abs(py - 214) - 7)
            col = mix(col, (40, 28, 22), coverage(db))
            row += bytes((clamp8(col[0]), clamp8(col[1]), clamp8(col[2]), clamp8(255 * a)))
        rows.append(row)
    write_png(path, size, size, rows, alpha=True)


# ---------------------------------------------------------------- composer icon

def draw_score_icon(path, size):
    """The composer's icon for the video's end card: a staff with two beamed notes."""
    scale = size / 150.0
    radius = 32.0 * scale
    half = size / 2.0
    top, bottom = (92, 70, 190), (40, 28, 96)
    ink = (244, 240, 255)
    staff = [half + (i - 2) * 14.0 * scale for i in range(5)]
    heads = [(half - 24 * scale, staff[3]), (half + 22 * scale, staff[2])]
    rows = []
    for y in range(size):
        row = bytearray()
        py = y + 0.5
        for x in range(size):
            px = x + 0.5
            qx = max(abs(px - half) - (half - radius), 0.0)
            qy = max(abs(py - half) - (half - radius), 0.0)
            a = coverage(math.hypot(qx, qy) - radius)
            col = mix(top, bottom, y / (size - 1))
            # Staff lines.
            if abs(px - half) < 52 * scale:
                for sy in staff:
                    col = mix(col, (176, 164, 230), 0.8 * coverage(abs(py - sy) - 1.1 * scale))
            # Note heads (tilted ellipses), stems and the beam.
            for hx, hy in heads:
                dx, dy = px - hx, py - hy
                u = (dx * 0.94 + dy * 0.34) / (10.5 * scale)
                v = (-dx * 0.34 + dy * 0.94) / (7.5 * scale)
                col = mix(col, ink, coverage((math.hypot(u, v) - 1.0) * 7.5 * scale))
                stem_x = hx + 9.5 * scale
                if hy - 46 * scale <= py <= hy:
                    col = mix(col, ink, coverage(abs(px - stem_x) - 1.6 * scale))
            x0, y0 = heads[0][0] + 9.5 * scale, heads[0][1] - 46 * scale
            x1, y1 = heads[1][0] + 9.5 * scale, heads[1][1] - 46 * scale
            if x0 - 1.6 * scale <= px <= x1 + 1.6 * scale:
                by = y0 + (y1 - y0) * (px - x0) / (x1 - x0)
                col = mix(col, ink, coverage(abs(py - by - 4 * scale) - 4.5 * scale))
            row += bytes((clamp8(col[0]), clamp8(col[1]), clamp8(col[2]), clamp8(255 * a)))
        rows.append(row)
    write_png(path, size, size, rows, alpha=True)


# ---------------------------------------------------------------- picture

def draw_picture(path, width, strings, board, glow):
    height = 756
    top_y, bottom_y = 236.0, 520.0
    nut_x = 150.0
    scale = (width - nut_x) * 1.55
    frets = [nut_x + scale * (1 - 2 ** (-n / 12)) for n in range(1, 25)]
    frets = [f for f in frets if f < width - 20]
    dots = []
    for n in (3, 5, 7, 9, 15, 17, 19, 21):
        if n < len(frets):
            dots.append(((frets[n - 2] + frets[n - 1]) / 2, (top_y + bottom_y) / 2))
    if len(frets) > 12:
        mid = (frets[10] + frets[11]) / 2
        dots += [(mid, top_y + (bottom_y - top_y) * 0.28), (mid, top_y + (bottom_y - top_y) * 0.72)]
    margin = 26.0
    ys = [top_y + margin + i * (bottom_y - top_y - 2 * margin) / (strings - 1) for i in range(strings)]
    widths = [1.6 + 3.2 * i / (strings - 1) for i in range(strings)]  # thick strings at the bottom
    rows = []
    for y in range(height):
        py = y + 0.5
        t = y / (height - 1)
        base = mix((16, 19, 26), (30, 36, 46), t)
        row = bytearray()
        on_board = coverage(top_y - py) * coverage(py - bottom_y)
        for x in range(width):
            px = x + 0.5
            # Background with a soft glow behind the board.
            g = math.exp(-(((px - width * 0.62) / (width * 0.35)) ** 2 + ((py - 378) / 300.0) ** 2))
            col = mix(base, glow, 0.35 * g)
            if on_board > 0:
                b = mix(board, (board[0] * 0.8, board[1] * 0.8, board[2] * 0.8), abs(py - 378) / 142)
                col = mix(col, b, on_board * coverage(nut_x - 18 - px))
                # The nut.
                dn = abs(px - nut_x) - 9
                col = mix(col, (226, 216, 190), coverage(dn) * on_board)
                # Frets.
                for fx in frets:
                    df = abs(px - fx) - 2.5
                    if df < 1:
                        col = mix(col, (196, 200, 206), coverage(df) * on_board)
                        break
                # Inlays.
                for (dx, dy) in dots:
                    if abs(px - dx) < 16 and abs(py - dy) < 16:
                        col = mix(col, (232, 226, 210), coverage(math.hypot(px - dx, py - dy) - 11))
            # Strings over everything, with a highlight along their top edge.
            for sy, w in zip(ys, widths):
                ds = abs(py - sy) - w / 2
                if ds < 1 and px > nut_x - 140:
                    shade = 0.75 + 0.25 * (1 - (py - (sy - w / 2)) / max(w, 1))
                    col = mix(col, (226 * shade, 222 * shade, 210 * shade), coverage(ds))
                    break
            row += bytes((clamp8(col[0]), clamp8(col[1]), clamp8(col[2])))
        rows.append(row)
    write_png(path, width, height, rows, alpha=False)


if __name__ == "__main__":
    draw_icon(os.path.join(HERE, "lowverra_icon.png"), 4, (38, 84, 108), (14, 34, 52), (226, 150, 62))
    draw_icon(os.path.join(HERE, "fretverra_icon.png"), 6, (190, 120, 52), (92, 44, 20), (40, 64, 82))
    draw_picture(os.path.join(HERE, "lowverra_picture.png"), 2080, 4, (58, 40, 30), (60, 130, 170))
    draw_picture(os.path.join(HERE, "fretverra_picture.png"), 2079, 6, (74, 48, 30), (200, 130, 60))
    for size in (150, 130):
        draw_score_icon(os.path.join(HERE, "scoreverra_icon_%d.png" % size), size)
