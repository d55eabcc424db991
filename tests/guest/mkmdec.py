#!/usr/bin/env python3
"""Encodes the MDEC test picture for the guest program mdec.c and writes it as a C header.

The picture (64 x 32, the same integer formula as tests/guestrun/mdec_program_test.cpp) is
split into 16 x 16 macroblocks in column order (top to bottom, then left to right), each as
Cr, Cb (8 x 8, averaged over 2 x 2 pixels) and four Y blocks, transformed with an
orthonormal DCT, quantised and run-length coded the way the motion decoder reads it.

usage: mkmdec.py OUT.h
"""
import math
import sys

WIDTH, HEIGHT = 64, 32
QSCALE = 1
END_OF_BLOCK = 0xFE00

ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
]


def picture(x, y):
    """RGB of pixel (x, y): gradients, a soft disc in blue and a checker of 8 x 8 squares."""
    d2 = (x - 38) * (x - 38) + (y - 13) * (y - 13)
    disc = max(0, 200 - d2)
    r = 40 + x * 160 // WIDTH
    g = 60 + y * 120 // HEIGHT
    b = 200 - 150 * disc // 200 + (20 if (x // 8 + y // 8) % 2 else 0)
    return r, g, b


def quant_table():
    return [2] + [8 + k // 3 for k in range(1, 64)]


def scale_table():
    t = []
    for u in range(8):
        k = 1 / math.sqrt(2) if u == 0 else 1.0
        for n in range(8):
            t.append(int(round(32768 * k * math.cos((2 * n + 1) * u * math.pi / 16))) & 0xFFFF)
    return t


def rnd(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def dct(block):
    out = [0.0] * 64
    for u in range(8):
        for v in range(8):
            s = 0.0
            for m in range(8):
                cm = math.cos((2 * m + 1) * u * math.pi / 16)
                for n in range(8):
                    s += block[m * 8 + n] * cm * math.cos((2 * n + 1) * v * math.pi / 16)
            cu = math.sqrt(0.125) if u == 0 else 0.5
            cv = math.sqrt(0.125) if v == 0 else 0.5
            out[u * 8 + v] = s * cu * cv
    return out


def clamp10(v):
    return max(-512, min(511, v))


def encode_block(samples, quant, out):
    coef = dct(samples)
    dc = clamp10(rnd(coef[0] / quant[0]))
    out.append((QSCALE << 10) | (dc & 0x3FF))
    last = 0
    for k in range(1, 64):
        a = clamp10(rnd(8.0 * coef[ZIGZAG[k]] / (quant[k] * QSCALE)))
        if a == 0:
            continue
        out.append(((k - last - 1) << 10) | (a & 0x3FF))
        last = k
    out.append(END_OF_BLOCK)


def encode_picture():
    quant = quant_table()
    out = []
    for mx in range(WIDTH // 16):
        for my in range(HEIGHT // 16):
            ys = [[0.0] * 64 for _ in range(4)]
            cb = [0.0] * 64
            cr = [0.0] * 64
            for py in range(16):
                for px in range(16):
                    r, g, b = picture(mx * 16 + px, my * 16 + py)
                    y = 0.299 * r + 0.587 * g + 0.114 * b
                    ys[(py // 8) * 2 + px // 8][(py % 8) * 8 + px % 8] = y - 128
                    cb[(py // 2) * 8 + px // 2] += (b - y) / 1.772 / 4
                    cr[(py // 2) * 8 + px // 2] += (r - y) / 1.402 / 4
            encode_block(cr, quant, out)
            encode_block(cb, quant, out)
            for blk in ys:
                encode_block(blk, quant, out)
    return out


def words_of_halfwords(hw):
    if len(hw) % 2:
        hw = hw + [END_OF_BLOCK]
    return [hw[i] | hw[i + 1] << 16 for i in range(0, len(hw), 2)]


def words_of_bytes(b):
    return [b[i] | b[i + 1] << 8 | b[i + 2] << 16 | b[i + 3] << 24 for i in range(0, len(b), 4)]


def c_array(name, words):
    lines = ["static const unsigned int %s[%d] = {" % (name, len(words))]
    for i in range(0, len(words), 6):
        lines.append("    " + ", ".join("0x%08Xu" % w for w in words[i:i + 6]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    stream = words_of_halfwords(encode_picture())
    quant = quant_table()
    text = [
        "/* Made by mkmdec.py: the MDEC test picture, encoded. Do not edit. */",
        "#ifndef KORV_MDEC_STREAM_H",
        "#define KORV_MDEC_STREAM_H",
        "#define MDEC_PICTURE_WIDTH %d" % WIDTH,
        "#define MDEC_PICTURE_HEIGHT %d" % HEIGHT,
        "#define MDEC_STREAM_WORDS %d" % len(stream),
        c_array("mdec_stream", stream),
        c_array("mdec_quant", words_of_bytes(quant + quant)),
        c_array("mdec_scale", words_of_halfwords(scale_table())),
        "#endif",
        "",
    ]
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write("\n".join(text))
    import os
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])


if __name__ == "__main__":
    main()
