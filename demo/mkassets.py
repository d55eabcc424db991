#!/usr/bin/env python3
"""Makes the demo's source assets at build time, all of them synthesised here:

  demo_tables.h   the sine table and the 5 x 7 text font (ASCII 32..95) as C arrays
  tune.wav        the looping tune: 16-bit mono PCM, 22,050 Hz, a whole number of 28-sample
                  blocks so that the loop closes cleanly
  sfx.wav         the button sound: 16-bit mono PCM, 22,050 Hz, a short falling chirp
  title.ppm       the title picture: binary PPM (P6), TITLE_W x TITLE_H
  cdda.pcm        the title screen's CD-DA track: raw 16-bit little-endian stereo, 44,100 Hz

usage: mkassets.py OUT_DIR
"""
import math
import os
import struct
import sys

RATE = 22050
TITLE_W, TITLE_H = 240, 160
# The CD-DA track: a steady 440 Hz tone at a known level (peak 8000), so that a test can find
# it in the output.
CDDA_SECONDS = 12
CDDA_HZ = 440
CDDA_PEAK = 8000

FONT = {
    ' ': [],
    '!': ["..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."],
    '%': ["##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"],
    '(': ["...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."],
    ')': [".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."],
    '+': [".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."],
    ',': [".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."],
    '-': [".....", ".....", ".....", "#####", ".....", ".....", "....."],
    '.': [".....", ".....", ".....", ".....", ".....", ".##..", ".##.."],
    '/': [".....", "....#", "...#.", "..#..", ".#...", "#....", "....."],
    '0': [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    '1': ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    '2': [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    '3': ["#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."],
    '4': ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    '5': ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    '6': ["..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."],
    '7': ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    '8': [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    '9': [".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."],
    ':': [".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."],
    '=': [".....", ".....", "#####", ".....", "#####", ".....", "....."],
    '>': [".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."],
    '?': [".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."],
    'A': [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    'B': ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    'C': [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    'D': ["###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."],
    'E': ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    'F': ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    'G': [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"],
    'H': ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    'I': [".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    'J': ["..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."],
    'K': ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    'L': ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    'M': ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    'N': ["#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"],
    'O': [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    'P': ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    'Q': [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    'R': ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    'S': [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    'T': ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    'U': ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    'V': ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    'W': ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."],
    'X': ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    'Y': ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    'Z': ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
}


def c_array(ctype, name, values, per_line=12, fmt="%d"):
    lines = ["static const %s %s[%d] = {" % (ctype, name, len(values))]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(fmt % v for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def font_rows():
    """8 bytes per glyph, ASCII 32..95; bit 7 - x is pixel x of the 8 x 8 cell."""
    rows = []
    for code in range(32, 96):
        glyph = FONT.get(chr(code), [])
        cell = [0] * 8
        for y, line in enumerate(glyph):
            bits = 0
            for x, ch in enumerate(line):
                if ch == '#':
                    bits |= 0x80 >> (x + 1)
            cell[y] = bits
        rows.extend(cell)
    return rows


def tables_header():
    sine = [int(round(4096 * math.sin(2 * math.pi * i / 256))) for i in range(256)]
    return "\n".join([
        "/* Made by mkassets.py at build time. Do not edit. */",
        "#ifndef DEMO_TABLES_H",
        "#define DEMO_TABLES_H",
        "/* sin(2 pi i / 256) in 4.12 fixed point */",
        c_array("short", "demo_sine", sine),
        "/* 8 x 8 glyphs of ASCII 32..95, one byte per row, bit 7 leftmost */",
        c_array("unsigned char", "demo_font", font_rows(), 16, "0x%02X"),
        "#endif",
        "",
    ])


def wav(samples, rate):
    data = b"".join(struct.pack("<h", max(-32768, min(32767, s))) for s in samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" +
            b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) +
            b"data" + struct.pack("<I", len(data)) + data)


def note_hz(semitone):
    return 220.0 * 2 ** (semitone / 12.0)


def tune():
    """A four-second loop: sixteen melody notes of a quarter second each over a bass line."""
    melody = [0, 4, 7, 12, 11, 7, 4, 2, 0, 4, 7, 9, 7, 4, 2, -1]
    bass = [-12, -12, -8, -8, -7, -7, -5, -5]
    step = RATE // 4  # a quarter second per melody note
    total = step * len(melody)
    total -= total % 28
    out = []
    for i in range(total):
        n = i // step
        t = (i % step) / RATE
        env = math.exp(-t * 5.0)
        m = math.sin(2 * math.pi * note_hz(melody[n % len(melody)]) * i / RATE)
        m += 0.3 * math.sin(4 * math.pi * note_hz(melody[n % len(melody)]) * i / RATE)
        b = math.sin(2 * math.pi * note_hz(bass[(i // (step * 2)) % len(bass)]) * i / RATE)
        out.append(int(6000 * env * m + 3000 * b))
    return out


def sfx():
    out = []
    n = RATE // 5
    phase = 0.0
    for i in range(n):
        f = 1200.0 - 900.0 * i / n
        phase += 2 * math.pi * f / RATE
        env = 1.0 - i / n
        out.append(int(14000 * env * (1 if math.sin(phase) >= 0 else -1) * 0.6 + 6000 * env * math.sin(phase)))
    return out


def title_pixel(x, y):
    """A sunset over a chequered floor with a ringed planet: smooth areas and sharp edges."""
    horizon = TITLE_H * 3 // 5
    if y < horizon:
        k = y / horizon
        r, g, b = 40 + 200 * k, 20 + 90 * k, 110 - 60 * k
        dx, dy = x - TITLE_W * 0.68, y - TITLE_H * 0.30
        d = math.hypot(dx, dy)
        if d < 26:
            shade = 0.55 + 0.45 * max(0.0, -(dx + dy) / (26 * 1.4))
            r, g, b = 230 * shade, 180 * shade, 90 * shade
        if abs(dy * 3.2 - dx * 0.6) < 6 and 20 < d < 48:
            r, g, b = 250, 230, 190
    else:
        depth = (y - horizon + 1) / (TITLE_H - horizon)
        u = (x - TITLE_W / 2) / (depth * 40 + 1)
        v = 1.0 / depth * 6
        check = (int(math.floor(u)) + int(math.floor(v))) & 1
        base = 60 + 150 * depth
        r, g, b = (base, base * 0.3, base * 0.8) if check else (base * 0.2, base * 0.1, base * 0.5)
    return tuple(int(max(0, min(255, c))) for c in (r, g, b))


def title_ppm():
    pixels = bytearray()
    for y in range(TITLE_H):
        for x in range(TITLE_W):
            pixels.extend(title_pixel(x, y))
    return b"P6\n%d %d\n255\n" % (TITLE_W, TITLE_H) + bytes(pixels)


def cdda():
    frames = 44100 * CDDA_SECONDS
    out = bytearray()
    for i in range(frames):
        s = int(CDDA_PEAK * math.sin(2 * math.pi * CDDA_HZ * i / 44100))
        out += struct.pack("<hh", s, s)
    return bytes(out)


def publish(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    publish(os.path.join(out, "demo_tables.h"), tables_header().encode())
    publish(os.path.join(out, "tune.wav"), wav(tune(), RATE))
    publish(os.path.join(out, "sfx.wav"), wav(sfx(), RATE))
    publish(os.path.join(out, "title.ppm"), title_ppm())
    publish(os.path.join(out, "cdda.pcm"), cdda())


if __name__ == "__main__":
    main()
