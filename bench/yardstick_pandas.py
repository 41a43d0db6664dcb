#!/usr/bin/python3
"""The benchmark's yardstick: the Skewmap and Falloff profiles of a contact list as a user would
compute them with pandas and numpy.

    /usr/bin/python3 bench/yardstick_pandas.py skewmap|falloff LIST NRES

LIST holds lines "i j value" separated by blanks; pandas' C parser reads it, numpy and pandas'
group-by compute the profile, and the profile goes to Skewmap.yardstick.dat or
Falloff.yardstick.dat in the working folder, one "bead value" or "x mean" line each:

    falloff  line j for each separation j = 1 .. NRES: j x 0.1 and the mean value of the pairs
             (i, j) at that separation (1.0 on line 1, NaN where no pair is listed)
    skewmap  for each bead j whose windows hold contacts: j and log2 of the sum of its values with
             the ten beads after it over the sum with the ten beads before it (a later record of a
             pair replaces an earlier one)

The sums are taken in double precision, so the last digit may differ from the tools' single
precision sums.  Needs numpy and pandas (Debian: python3-pandas, for /usr/bin/python3).
"""
import sys

import numpy as np
import pandas as pd

WINDOW = 10  # beads on either side of a bead that its windows hold


def read_list(path):
    """The records as three columns: i and j as whole numbers, value as binary32."""
    frame = pd.read_csv(path, sep=r"\s+", header=None, names=["i", "j", "value"],
                        dtype={"i": np.float64, "j": np.float64, "value": np.float32},
                        engine="c")
    for index in ("i", "j"):
        frame[index] = np.rint(frame[index].to_numpy()).astype(np.int64)
    return frame


def falloff(path, nres):
    records = read_list(path)
    separation = records["j"] - records["i"]
    kept = (separation >= 1) & (separation <= nres)
    means = (records["value"][kept].groupby(separation[kept]).mean()
             .reindex(range(1, nres + 1)).to_numpy(np.float32))
    if nres >= 1:
        means[0] = 1.0
    x = np.arange(1, nres + 1, dtype=np.float32) * np.float32(0.1)
    np.savetxt("Falloff.yardstick.dat", np.column_stack([x, means]), fmt="%.9g")


def skewmap(path, nres):
    records = read_list(path)
    low = np.minimum(records["i"], records["j"])
    high = np.maximum(records["i"], records["j"])
    kept = (low >= 1) & (high <= nres) & (high - low >= 1) & (high - low <= WINDOW)
    pairs = pd.DataFrame({"low": low[kept], "high": high[kept], "value": records["value"][kept]})
    pairs = pairs.drop_duplicates(["low", "high"], keep="last")
    beads = pd.RangeIndex(1, nres + 1)
    forward = pairs.groupby("low")["value"].sum().reindex(beads, fill_value=0)
    backward = pairs.groupby("high")["value"].sum().reindex(beads, fill_value=0)
    both = (forward != 0) & (backward != 0)
    bias = np.log2(forward[both] / backward[both]).astype(np.float32)
    np.savetxt("Skewmap.yardstick.dat", np.column_stack([bias.index.to_numpy(), bias.to_numpy()]),
               fmt=["%d", "%.9g"])


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("skewmap", "falloff"):
        sys.exit("usage: yardstick_pandas.py skewmap|falloff LIST NRES")
    {"skewmap": skewmap, "falloff": falloff}[sys.argv[1]](sys.argv[2], int(sys.argv[3]))
