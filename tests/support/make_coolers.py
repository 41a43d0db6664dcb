"""Makes the coolers of the cooler tests with python3-cooler, and the text route of each case.

    python3 make_coolers.py FOLDER

writes the coolers into FOLDER and, for each case, FOLDER/case-N/ with
    args       the tool's arguments for the cooler, one a line (the tool's name left out)
    list.txt   the same pixels as a text list: "bead bead value", the value the shortest decimal of
               its binary32 (so the text route reads exactly the cooler's binary32 value)
    nres       the Nres argument of the text route
    values.txt the bins column of Outerprod's route, one value a line (NaN for a masked bin)
    column     the argument of --column for Outerprod
It also writes the bad inputs as FOLDER/bad-*.cool, and bad bin ids in big.cool's chrL as
FOLDER/badbins-N.cool with FOLDER/badbins.txt: a line "badbins-N.cool<TAB>the message" each.
"""
import os
import shutil
import sys

import cooler
import h5py
import numpy as np
import pandas as pd

out = sys.argv[1]
rng = np.random.default_rng(7)


def make_pixels(bins, reach, floats):
    rows = []
    n = len(bins)
    chrom = bins["chrom"].values
    for i in range(n):
        for j in range(i, min(n, i + reach)):
            if chrom[i] == chrom[j] and rng.random() < 0.55:
                v = rng.integers(1, 60) if not floats else rng.random() * 10.0 ** rng.integers(-3, 4)
                rows.append((i, j, v))
    return pd.DataFrame(rows, columns=["bin1_id", "bin2_id", "count"])


def rechunk(path, group, chunk, compress):
    """Rewrites the pixel columns with chunks of `chunk` elements (and no filters when not compress)."""
    with h5py.File(path, "r+") as f:
        for name in ("bin1_id", "bin2_id", "count"):
            key = group + "/pixels/" + name
            data = f[key][:]
            del f[key]
            opts = dict(compression="gzip", shuffle=True) if compress else {}
            f.create_dataset(key, data=data, chunks=(chunk,), maxshape=(None,), **opts)


def balance(path, divisive=False):
    c = cooler.Cooler(path)
    cooler.balance_cooler(c, store=True, ignore_diags=1, min_nnz=4, max_iters=20)
    with h5py.File(path.split("::")[0], "r+") as f:
        g = f[path.split("::")[1]] if "::" in path else f
        # Masked bins for certain, in every chromosome of the tests.
        w = g["bins/weight"][:]
        w[[n for n in (3, 55, 70, 101) if n < len(w)]] = np.nan
        g["bins/weight"][:] = w
        if divisive:
            del g["bins/weight"]
            g.create_dataset("bins/weight", data=1.0 / w)
            g["bins/weight"].attrs["divisive_weights"] = True
        # A second weight column, for --balance=NAME.
        g.create_dataset("bins/w2", data=np.where(np.isnan(w), np.nan, w * 1.7))


def f32text(x):
    return "nan" if np.isnan(x) else repr(float(np.float32(x)))


case = 0


def add_case(uri, region, balanced, tool_args, column="weight", nres=None):
    """One case: the cooler's pixels of region as a text list (a pixel of a masked bin left out)."""
    global case
    case += 1
    d = os.path.join(out, "case-%d" % case)
    os.makedirs(d)
    c = cooler.Cooler(uri)
    lo, hi = c.extent(region) if region else (0, c.info["nbins"])
    sel = c.pixels()[:]
    sel = sel[(sel.bin1_id >= lo) & (sel.bin1_id < hi) & (sel.bin2_id >= lo) & (sel.bin2_id < hi)]
    bins = c.bins()[:]
    weights = None
    if balanced:
        wname = balanced
        weights = bins[wname].values
        with h5py.File(uri.split("::")[0], "r") as f:
            g = f[uri.split("::")[1]] if "::" in uri else f
            divisive = bool(g["bins/" + wname].attrs.get("divisive_weights", False))
    lines = []
    for b1, b2, v in zip(sel.bin1_id.values, sel.bin2_id.values, sel["count"].values):
        v = float(v)
        if weights is not None:
            w1, w2 = weights[b1], weights[b2]
            if np.isnan(w1) or np.isnan(w2):
                continue
            v = v / (w1 * w2) if divisive else w1 * w2 * v
        lines.append("%d %d %s\n" % (b1 - lo + 1, b2 - lo + 1, f32text(v)))
    with open(os.path.join(d, "list.txt"), "w") as f:
        f.writelines(lines)
    with open(os.path.join(d, "args"), "w") as f:
        f.write("\n".join(tool_args) + "\n")
    with open(os.path.join(d, "nres"), "w") as f:
        f.write(str(nres if nres is not None else hi - lo))
    col = bins[column].values[lo:hi] if column in bins else []
    with open(os.path.join(d, "values.txt"), "w") as f:
        f.writelines(f32text(x) + "\n" for x in col)
    with open(os.path.join(d, "column"), "w") as f:
        f.write(column)


sizes = pd.Series({"chr1": 5000, "chr2": 4100, "chr3": 2000})

# Several chromosomes, whole counts, chunks of 5 pixels, balanced with masked bins.
multi = os.path.join(out, "multi.cool")
bins = cooler.util.binnify(sizes, 100)
cooler.create_cooler(multi, bins, make_pixels(bins, 30, False))
rechunk(multi, "", 5, True)
balance(multi)
for threads in ("1", "4"):
    add_case(multi, "chr2", None, [multi, "--region", "chr2", "--threads", threads])
    add_case(multi, "chr2", "weight", [multi, "--region=chr2", "--balance", "--threads", threads])
    add_case(multi, "chr2:1,050-2,450", "weight", [multi, "--region", "chr2:1,050-2_450", "--balance", "--threads", threads])
add_case(multi, "chr3", "w2", [multi, "--region", "chr3", "--balance=w2"], column="w2")
add_case(multi, "chr2", None, [multi, "--region", "chr2", "20"], nres=20)

# Divisive weights.
divisive = os.path.join(out, "divisive.cool")
cooler.create_cooler(divisive, bins, make_pixels(bins, 20, False))
balance(divisive, divisive=True)
add_case(divisive, "chr1", "weight", [divisive, "--region", "chr1", "--balance"])

# One chromosome, float counts, written without compression: no region, no Nres.
one = os.path.join(out, "one.cool")
one_bins = cooler.util.binnify(pd.Series({"chrA": 3333}), 50)
cooler.create_cooler(one, one_bins, make_pixels(one_bins, 40, True), dtypes={"count": float})
rechunk(one, "", 7, False)
balance(one)
add_case(one, None, None, [one])

# An .mcool of three resolutions, each a group "resolutions/<bin size>".
mcool = os.path.join(out, "three.mcool")
for res in (100, 200, 400):
    b = cooler.util.binnify(sizes, res)
    cooler.create_cooler(mcool + "::resolutions/%d" % res, b, make_pixels(b, 15, False), mode="a")
balance(mcool + "::resolutions/200")
add_case(mcool + "::resolutions/200", "chr1", "weight", [mcool + "::/resolutions/200", "--region", "chr1", "--balance"])
add_case(mcool + "::resolutions/400", "chr2", None, [mcool + "::resolutions/400", "--region", "chr2"])

# Enough pixels for several pieces of the read (32 Ki pixels each): the threaded read, its chunks
# found through the columns' chunk indexes.
big = os.path.join(out, "big.cool")
big_bins = cooler.util.binnify(pd.Series({"chrL": 300000, "chrS": 2000}), 100)
cooler.create_cooler(big, big_bins, make_pixels(big_bins, 60, False))
rechunk(big, "", 1000, True)
balance(big)
for threads in ("1", "4"):
    add_case(big, "chrL", None, [big, "--region", "chrL", "--threads", threads])
add_case(big, "chrL:20,000-250,000", "weight", [big, "--region", "chrL:20,000-250,000", "--balance", "--threads", "4"])

# Bad inputs.
def bad(name):
    path = os.path.join(out, "bad-" + name + ".cool")
    shutil.copy(multi, path)
    return path

with h5py.File(bad("missing"), "r+") as f:
    del f["pixels/count"]
with h5py.File(bad("unequal"), "r+") as f:
    f["pixels/count"].resize((f["pixels/count"].shape[0] - 1,))
with h5py.File(bad("outside"), "r+") as f:
    lo = f["indexes/bin1_offset"][60]
    f["pixels/bin2_id"][lo] = 10 ** 6
with h5py.File(os.path.join(out, "bad-notcooler.cool"), "w") as f:
    f.create_dataset("matrix", data=np.arange(10))
with open(multi, "rb") as f:
    data = f.read()
with open(os.path.join(out, "bad-truncated.cool"), "wb") as f:
    f.write(data[: len(data) // 2])
path = bad("chunk")
with h5py.File(path, "r") as f:
    lo = f["indexes/bin1_offset"][60]
    info = f["pixels/bin2_id"].id.get_chunk_info_by_coord((lo - lo % 5,))
with open(path, "r+b") as f:
    f.seek(info.byte_offset + 2)
    f.write(b"\xff\xff\xff\xff\xff\xff")
# A pixel outside the bin table early in chr2's rows and a count chunk that does not inflate later
# in them, in one piece of the read: the chunk is what the read reports.
path = bad("both")
with h5py.File(path, "r+") as f:
    lo = f["indexes/bin1_offset"][55]
    f["pixels/bin2_id"][lo] = 10 ** 6
    hi = f["indexes/bin1_offset"][80]
    info = f["pixels/count"].id.get_chunk_info_by_coord((hi - hi % 5,))
with open(path, "r+b") as f:
    f.seek(info.byte_offset + 2)
    f.write(b"\xff\xff\xff\xff\xff\xff")

# Bad bin ids in big.cool's chrL (several pieces of the read): the first in file order is the one
# named, whichever the column and the thread that meets it.  The pixels lie past the first 256 of
# their piece.
with h5py.File(big, "r") as f:
    offsets = f["indexes/bin1_offset"][:]
    table = len(f["bins/chrom"])
lines = []
def badbins(changes, message):
    name = "badbins-%d.cool" % len(lines)
    path = os.path.join(out, name)
    shutil.copy(big, path)
    with h5py.File(path, "r+") as f:
        for column, pixel, value in changes:
            f["pixels/" + column][pixel] = value
    lines.append(name + "\t" + message + "\n")

p = int(offsets[1500]) + 300
q = int(offsets[2500]) + 7
chrS = table - 5  # a bin of chrS: in the table, outside chrL's rows
badbins([("bin1_id", p, 10 ** 6)], "pixel %d has bin1_id 1000000, outside the bin table of %d bins" % (p, table))
badbins([("bin1_id", p, -3)], "pixel %d has bin1_id -3, outside the bin table of %d bins" % (p, table))
badbins([("bin2_id", p, -1)], "pixel %d has bin2_id -1, outside the bin table of %d bins" % (p, table))
badbins([("bin1_id", p, chrS)], "pixel %d has bin1_id %d, outside the rows indexes/bin1_offset gives it" % (p, chrS))
badbins([("bin1_id", p, 10 ** 6), ("bin2_id", p, 10 ** 6)],
        "pixel %d has bin1_id 1000000, outside the bin table of %d bins" % (p, table))
badbins([("bin2_id", p, 10 ** 6), ("bin1_id", p, chrS)],
        "pixel %d has bin2_id 1000000, outside the bin table of %d bins" % (p, table))
badbins([("bin2_id", q, 10 ** 6), ("bin1_id", p, chrS)],
        "pixel %d has bin1_id %d, outside the rows indexes/bin1_offset gives it" % (p, chrS))
badbins([("bin2_id", q, 10 ** 6), ("bin1_id", q + 1, -1)],
        "pixel %d has bin2_id 1000000, outside the bin table of %d bins" % (q, table))
with open(os.path.join(out, "badbins.txt"), "w") as f:
    f.writelines(lines)
