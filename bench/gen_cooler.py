"""Generates the cooler of the cooler suite (bench/suite_cooler.sh) with python3-cooler.

    python3 gen_cooler.py OUT.cool CHR1_BP BIN_BP REACH_BP SEED

chr1 of CHR1_BP base pairs and a small chr2 (a tenth of it), BIN_BP bins, every pair of bins up to
REACH_BP apart holding a pixel, its count falling with the distance (a Poisson draw around
2000 / (1 + d)); then balanced (bins/weight), the weights stored in the file.
"""
import sys

import cooler
import numpy as np
import pandas as pd

out, chr1_bp, bin_bp, reach_bp, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = np.random.default_rng(seed)
sizes = pd.Series({"chr1": chr1_bp, "chr2": max(chr1_bp // 10, bin_bp)})
bins = cooler.util.binnify(sizes, bin_bp)
reach = reach_bp // bin_bp
offsets = np.r_[0, np.cumsum(np.ceil(sizes.values / bin_bp).astype(np.int64))]


def chunks(rows=2000):
    for c in range(len(sizes)):
        lo, hi = offsets[c], offsets[c + 1]
        for start in range(lo, hi, rows):
            b1 = np.arange(start, min(start + rows, hi), dtype=np.int64)
            d = np.arange(0, reach + 1, dtype=np.int64)
            i = np.repeat(b1, len(d))
            j = i + np.tile(d, len(b1))
            keep = j < hi
            i, j = i[keep], j[keep]
            count = rng.poisson(2000.0 / (1.0 + (j - i))) + 1
            yield pd.DataFrame({"bin1_id": i, "bin2_id": j, "count": count.astype(np.int32)})


cooler.create_cooler(out, bins, chunks(), ordered=True)
cooler.balance_cooler(cooler.Cooler(out), store=True, max_iters=50)
