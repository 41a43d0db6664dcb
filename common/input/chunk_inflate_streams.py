#!/usr/bin/python3
"""Writes zlib streams for chunk_inflate_test: python3's zlib over random and cooler-like data at
levels 0 to 9 and each strategy, streams of several blocks (flushes in between, data past one
block), and matches 32768 bytes back.  The file OUT holds records of
  u32 inflated size, the inflated bytes, u32 stream size, the stream, u32 name size, the name
(little-endian sizes).

  chunk_inflate_streams.py OUT
"""
import random
import struct
import sys
import zlib


def shuffled(values, width):
    """HDF5's shuffle of little-endian integers: byte b of every element together."""
    raw = b"".join(v.to_bytes(width, "little", signed=True) for v in values)
    n = len(values)
    return bytes(raw[i * width + b] for b in range(width) for i in range(n))


def datasets(rng):
    ids = []
    row = 1000
    while len(ids) < 2149:
        row += rng.choice([0, 0, 0, 1])
        ids.append(row)
    bins2 = sorted(rng.randrange(5000, 5400) for _ in range(2149))
    counts = [max(1, int(rng.expovariate(0.3))) for _ in range(4297)]
    period = bytes(rng.getrandbits(8) for _ in range(32768))
    words = b" ".join(rng.choice([b"alpha", b"beta", b"gamma", b"delta", b"x"]) for _ in range(6000))
    return [
        ("empty", b""),
        ("one byte", b"\x07"),
        ("random 1000", bytes(rng.getrandbits(8) for _ in range(1000))),
        ("random 70000", bytes(rng.getrandbits(8) for _ in range(70000))),
        ("zeros 100000", bytes(100000)),
        ("sorted bin1 ids", shuffled(ids, 8)),
        ("sorted bin2 ids", shuffled(bins2, 8)),
        ("small counts", shuffled(counts, 4)),
        ("32 KiB back", period + period[:20000] + period),
        ("words", words),
    ]


STRATEGIES = [
    ("default", zlib.Z_DEFAULT_STRATEGY),
    ("filtered", zlib.Z_FILTERED),
    ("huffman only", zlib.Z_HUFFMAN_ONLY),
    ("rle", zlib.Z_RLE),
    ("fixed", zlib.Z_FIXED),
]


def main():
    rng = random.Random(19)
    records = []
    for name, data in datasets(rng):
        for level in range(10):
            for sname, strategy in STRATEGIES:
                if level not in (0, 1, 6, 9) and sname != "default":
                    continue
                z = zlib.compressobj(level, zlib.DEFLATED, 15, 8, strategy)
                records.append((f"{name}, level {level}, {sname}", data, z.compress(data) + z.flush()))
        # Several blocks: flushes between pieces of the data.
        z = zlib.compressobj(6)
        pieces = [data[i : i + 3000] for i in range(0, len(data), 3000)]
        stream = b""
        for i, piece in enumerate(pieces):
            stream += z.compress(piece)
            stream += z.flush(zlib.Z_FULL_FLUSH if i % 2 else zlib.Z_SYNC_FLUSH)
        records.append((f"{name}, flushed", data, stream + z.flush()))
    with open(sys.argv[1], "wb") as out:
        for name, data, stream in records:
            label = name.encode()
            out.write(struct.pack("<I", len(data)) + data + struct.pack("<I", len(stream)) + stream)
            out.write(struct.pack("<I", len(label)) + label)


main()
