"""The cooler suite's yardstick: the per-separation means of a cooler's region, as a user of
cooler and pandas would compute them.

    python3 yardstick_cooler.py FILE.cool REGION raw|balanced

prints "separation mean" for every separation of the region's pixels (masked bins left out).
"""
import sys

import cooler

uri, region, kind = sys.argv[1], sys.argv[2], sys.argv[3]
c = cooler.Cooler(uri)
balanced = kind == "balanced"
pixels = c.matrix(balance=balanced, as_pixels=True).fetch(region)
values = pixels["balanced" if balanced else "count"]
means = values.groupby(pixels["bin2_id"] - pixels["bin1_id"]).mean()
sys.stdout.write(means.dropna().to_string())
sys.stdout.write("\n")
