"""Makes the tiny committed coolers of the unit tests (run once with python3-cooler; the files are
kept in the repository so that the unit tests run without Python):

    python3 make_tiny.py    -> tiny.cool

tiny.cool: chr1 of 1000 bp and chr2 of 450 bp in 100-bp bins (bins 0-9 and 10-14), the pixels
below, the pixel columns in chunks of 4 elements with shuffle and deflate, a weight column with
bin 12 masked (NaN) and a weight2 column (1 / weight) marked divisive_weights.
"""
import cooler
import h5py
import numpy as np
import pandas as pd

sizes = pd.Series({"chr1": 1000, "chr2": 450})
pixels = pd.DataFrame(
    [(0, 0, 5), (0, 1, 3), (0, 4, 1), (1, 2, 7), (2, 2, 2), (3, 9, 4), (10, 10, 6), (10, 11, 8),
     (10, 14, 2), (11, 12, 9), (12, 13, 1), (13, 14, 3)],
    columns=["bin1_id", "bin2_id", "count"])
bins = cooler.util.binnify(sizes, 100)
bins["weight"] = [1.0, 0.5, 2.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.25, 1.0, 2.0, np.nan, 0.5, 4.0]
bins["weight2"] = 1.0 / bins["weight"]
cooler.create_cooler("tiny.cool", bins, pixels, columns=["count"])
with h5py.File("tiny.cool", "r+") as f:
    f["bins/weight2"].attrs["divisive_weights"] = True
    for name in ("bin1_id", "bin2_id", "count"):
        data = f["pixels/" + name][:]
        del f["pixels/" + name]
        f.create_dataset("pixels/" + name, data=data, chunks=(4,), maxshape=(None,), compression="gzip", shuffle=True)
