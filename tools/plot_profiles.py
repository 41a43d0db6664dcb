#!/usr/bin/env python3
"""Draws the bias profile ("Skewmap.dat") and the separation profile ("Falloff.dat") in one PNG.

    python3 tools/plot_profiles.py Skewmap.dat Falloff.dat -o profiles.png

Each input line holds two whitespace-separated numbers; "NaN", "Infinity" and "-Infinity" are
read as such.  Lines with a NaN or an infinity are left out, and so are separation-profile lines
whose mean is zero or negative, which a logarithmic axis cannot show.  The left panel is the bias
profile along the chain (bead index against log2 of the forward/backward contact ratio), the right
one the separation profile on log-log axes (separation x 0.1 against the mean contact value).

Exit status: 0 when the picture is written; 2 when an input is missing or unreadable, holds no
plottable line, or the picture cannot be written; 3 when matplotlib is not installed.
"""

import argparse
import math
import sys

PROG = "plot_profiles.py"


class InputError(Exception):
    pass


def read_pairs(path):
    """Returns the (x, y) pairs of the lines whose two numbers are both finite, and the count of
    lines left out."""
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            lines = f.readlines()
    except OSError as e:
        raise InputError(f"{path}: {e.strerror or e}") from None
    pairs, left_out = [], 0
    for line in lines:
        fields = line.split()
        if not fields:
            continue
        try:
            if len(fields) != 2:
                raise ValueError
            x, y = float(fields[0]), float(fields[1])
        except ValueError:
            left_out += 1
            continue
        if math.isfinite(x) and math.isfinite(y):
            pairs.append((x, y))
        else:
            left_out += 1
    return pairs, left_out


def load(path, keep, what):
    pairs, left_out = read_pairs(path)
    kept = [p for p in pairs if keep(p)]
    left_out += len(pairs) - len(kept)
    if not kept:
        raise InputError(f"{path}: no plottable line ({what})")
    return kept, left_out


def main(argv):
    parser = argparse.ArgumentParser(
        prog=PROG, description="Plot the bias profile and the separation profile in one PNG.")
    parser.add_argument("skewmap", help='bias profile written by Skewmap ("Skewmap.dat")')
    parser.add_argument("falloff", help='separation profile written by Falloff ("Falloff.dat")')
    parser.add_argument("-o", "--output", default="profiles.png",
                        help="PNG to write (default: profiles.png)")
    parser.add_argument("--nres", type=int, default=None,
                        help="bead count, to mark where a window is cut short by the chain's end "
                             "(default: the last bead in the bias profile plus one)")
    args = parser.parse_args(argv)

    try:
        bias, bias_out = load(args.skewmap, lambda p: True,
                              "need lines 'bead value' with a finite value")
        sep, sep_out = load(args.falloff, lambda p: p[0] > 0 and p[1] > 0,
                            "need lines 'separation mean' with a finite positive mean")
    except InputError as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 2

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print(f"{PROG}: matplotlib is not installed (Debian: apt-get install python3-matplotlib)",
              file=sys.stderr)
        return 3

    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.6),
                                      gridspec_kw={"width_ratios": [1.6, 1]})

    beads = [p[0] for p in bias]
    values = [p[1] for p in bias]
    # Beads 2 to 10 and Nres-9 to Nres-1 sum fewer than ten beads on one side.
    nres = args.nres if args.nres is not None else int(max(beads)) + 1
    left.axvspan(0.5, 10.5, color="0.92", linewidth=0, label="window cut by the chain's end")
    left.axvspan(nres - 9.5, nres + 0.5, color="0.92", linewidth=0)
    left.axhline(0.0, color="0.3", linewidth=0.8)
    left.fill_between(beads, values, 0.0, where=[v >= 0 for v in values], interpolate=True,
                      color="tab:red", alpha=0.35, linewidth=0, label="more contacts ahead")
    left.fill_between(beads, values, 0.0, where=[v <= 0 for v in values], interpolate=True,
                      color="tab:blue", alpha=0.35, linewidth=0, label="more contacts behind")
    left.plot(beads, values, color="0.15", linewidth=0.9)
    left.set_xlim(min(min(beads), 1) - 0.5, max(max(beads), nres) + 0.5)
    left.set_xlabel("bead index")
    left.set_ylabel("log2(forward / backward contacts)")
    left.set_title("Bias profile (ten beads each way)")
    left.legend(loc="lower center", fontsize="small", framealpha=0.85, edgecolor="none")
    left.grid(True, color="0.9", linewidth=0.6)

    xs = [p[0] for p in sep]
    ys = [p[1] for p in sep]
    right.loglog(xs, ys, marker="o", markersize=2.5, linewidth=0.9, color="tab:green")
    right.set_xlabel("separation x 0.1 (Mb when a bead is 100 kb)")
    right.set_ylabel("mean contact value")
    right.set_title("Separation profile")
    right.grid(True, which="major", color="0.85", linewidth=0.6)
    right.grid(True, which="minor", color="0.94", linewidth=0.4)

    notes = []
    if bias_out:
        notes.append(f"{bias_out} bias line{'s' if bias_out != 1 else ''} left out")
    if sep_out:
        notes.append(f"{sep_out} separation line{'s' if sep_out != 1 else ''} left out "
                     "(NaN, infinite or not positive)")
    fig.suptitle(f"Contact profiles from {args.skewmap} and {args.falloff}", fontsize="medium")
    if notes:
        fig.text(0.5, 0.01, "; ".join(notes), ha="center", fontsize="x-small", color="0.4")
    fig.tight_layout(rect=(0, 0.03, 1, 1))

    try:
        fig.savefig(args.output, dpi=110, format="png")
    except (OSError, ValueError) as e:
        print(f"{PROG}: {args.output}: {getattr(e, 'strerror', None) or e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
