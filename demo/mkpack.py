#!/usr/bin/env python3
"""Packs the demo's encoded assets into a C header for demo.c.

usage: mkpack.py OUT.h TUNE.adpcm SFX.adpcm TITLE.mdec TITLE.quant
       mkpack.py OUT.h --none     (a build without the encoders: no sound and no title)

TUNE/SFX hold SPU ADPCM blocks (16 bytes each, flags included), padded here to whole 64-byte
DMA blocks; TITLE.mdec holds the MDEC run-length stream (16-bit codes), TITLE.quant its
quantisation table (64 bytes, used for both luma and chroma, or 128 bytes: luma then chroma).
The IDCT matrix that goes with the stream is made here.
"""
import math
import os
import sys


def words(data):
    data = bytes(data) + b"\0" * (-len(data) % 4)
    return [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]


def c_array(name, values):
    if not values:
        values = [0]
    lines = ["static const unsigned int %s[%d] = {" % (name, len(values))]
    for i in range(0, len(values), 8):
        lines.append("    " + ", ".join("0x%08Xu" % v for v in values[i:i + 8]) + ",")
    lines.append("};")
    return "\n".join(lines)


def idct_matrix():
    t = []
    for u in range(8):
        k = 1 / math.sqrt(2) if u == 0 else 1.0
        for n in range(8):
            t.append(int(round(32768 * k * math.cos((2 * n + 1) * u * math.pi / 16))) & 0xFFFF)
    return [t[i] | t[i + 1] << 16 for i in range(0, 64, 2)]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[1] == "--none":
        tune = sfx = title = b""
        quant = bytes(64)
    elif len(args) == 5:
        tune, sfx, title, quant = (read(p) for p in args[1:])
    else:
        sys.exit(__doc__)
    if len(quant) == 64:
        quant = quant + quant
    if len(quant) != 128:
        sys.exit("mkpack.py: the quantisation table must be 64 or 128 bytes, not %d" % len(quant))
    if len(tune) % 16 or len(sfx) % 16:
        sys.exit("mkpack.py: ADPCM data must be whole 16-byte blocks")
    pad = lambda b: b + bytes(-len(b) % 64)
    tune, sfx = pad(tune), pad(sfx)
    title_words = words(title)
    text = [
        "/* Made by mkpack.py at build time. Do not edit. */",
        "#ifndef DEMO_ASSETS_H",
        "#define DEMO_ASSETS_H",
        "#define DEMO_TUNE_BYTES %du" % len(tune),
        "#define DEMO_SFX_BYTES %du" % len(sfx),
        "#define DEMO_TITLE_WORDS %du" % (len(title_words) if title else 0),
        c_array("demo_tune", words(tune)),
        c_array("demo_sfx", words(sfx)),
        c_array("demo_title", title_words),
        c_array("demo_title_quant", words(quant)),
        c_array("demo_idct", idct_matrix()),
        "#endif",
        "",
    ]
    tmp = args[0] + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(text))
    os.replace(tmp, args[0])


if __name__ == "__main__":
    main()
