#!/usr/bin/env python3
"""Packs the demo's encoded assets into a C header for demo.c.

usage: mkpack.py OUT.h TUNE.adpcm SFX.adpcm TITLE.mdec

TUNE/SFX hold SPU ADPCM blocks (16 bytes each, flags included) as korv_adpcm_encode writes
them, padded here to whole 64-byte DMA blocks. TITLE.mdec is korv_mdec_encode's file: "KMDC",
width and height, the luminance and chrominance quantisation tables (128 bytes) and the
macroblock stream. The IDCT matrix that goes with the stream is made here.
"""
import math
import os
import struct
import sys


def words(data):
    data = bytes(data) + b"\0" * (-len(data) % 4)
    return [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]


def c_array(name, values):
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


def adpcm(path):
    data = read(path)
    if not data or len(data) % 16:
        sys.exit("mkpack.py: %s: ADPCM data must be whole 16-byte blocks" % path)
    return data + bytes(-len(data) % 64)


def mdec(path):
    data = read(path)
    if len(data) < 140 or data[:4] != b"KMDC":
        sys.exit("mkpack.py: %s is not a korv_mdec_encode file" % path)
    width, height = struct.unpack_from("<HH", data, 4)
    count = struct.unpack_from("<I", data, 136)[0]
    if len(data) != 140 + 4 * count:
        sys.exit("mkpack.py: %s: %d stream words announced, %d bytes present" % (path, count, len(data) - 140))
    return width, height, data[8:136], data[140:]


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    out = sys.argv[1]
    tune, sfx = adpcm(sys.argv[2]), adpcm(sys.argv[3])
    width, height, quant, stream = mdec(sys.argv[4])
    text = [
        "/* Made by mkpack.py at build time. Do not edit. */",
        "#ifndef DEMO_ASSETS_H",
        "#define DEMO_ASSETS_H",
        "#define DEMO_TUNE_BYTES %du" % len(tune),
        "#define DEMO_SFX_BYTES %du" % len(sfx),
        "#define DEMO_TITLE_W %d" % width,
        "#define DEMO_TITLE_H %d" % height,
        "#define DEMO_TITLE_WORDS %du" % (len(stream) // 4),
        c_array("demo_tune", words(tune)),
        c_array("demo_sfx", words(sfx)),
        c_array("demo_title", words(stream)),
        c_array("demo_title_quant", words(quant)),
        c_array("demo_idct", idct_matrix()),
        "#endif",
        "",
    ]
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(text))
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
