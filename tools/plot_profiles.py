#!/usr/bin/env python3
"""Draws the separation and bias profiles of one or more samples in one picture.

    plot_profiles Skewmap.dat Falloff.dat -o profiles.png
    plot_profiles wt/Falloff.tsv ko/Falloff.tsv wt/Skewmap.tsv ko/Skewmap.tsv -o compare.png

Inputs are the tools' fixed-layout profiles or their tables, in any order; each file is told apart
by its content:
  - a separation profile: Falloff.dat (lines "0.1*separation mean", the first line "0.1 1.0" a
    fixed value that holds no data), or a table whose header names a column "separation" (with
    "mean_listed", and optionally "distance_bp", "pairs_listed", "pairs_possible", "sum",
    "mean_possible");
  - a bias profile: Skewmap.dat (lines "bead value", the bead a whole number), or a table whose
    header names a column "bead" (with "log2_ratio", and optionally "start_bp").
Tables are tab-separated with one header line; "NaN", "nan", "Infinity" and empty fields are read
as missing values.  Every file belongs to a sample: the n-th separation profile and the n-th bias
profile to the n-th name of --labels, else each to the name of its folder (results/wt/Falloff.dat
belongs to "wt").  A sample keeps its colour in every panel.

The separation panel draws the mean contact value against the distance on log-log axes: in base
pairs when the bin size is known (a table's "distance_bp" column, or --bin-size), in beads
(separations) otherwise.  Separation 1 is drawn only when it holds data: never for Falloff.dat,
whose first line is fixed, and for a table when its pairs_listed is above zero.  The curve is
log-binned (see --bins-per-decade), and the panel below it draws the local slope d log P / d log s
of the log-binned curve by central differences in log space (one-sided at the two ends).  The bias
panel stacks one track per sample along the chain, in base pairs when the bin size is known (a
table's "start_bp" column, or --bin-size), in beads otherwise; grey marks the beads whose window is
cut short by the chain's end.  Lines with a NaN, an infinity or an empty value are left out, and
so are points whose mean is zero or negative, which a logarithmic axis cannot show; what was left
out is counted in a note under the panels.

Exit status: 0 when the picture is written; 2 when an input is missing or unreadable, holds no
plottable line, the picture or the table cannot be written, or the arguments are unusable; 3 when
matplotlib is not installed.
"""

import argparse
import math
import os
import sys
from dataclasses import dataclass, field

PROG = "plot_profiles.py"

# Bins per decade of distance of the log-binned separation profile.
DEFAULT_BINS_PER_DECADE = 10
# Beads each way summed by Skewmap, unless --window says otherwise.
DEFAULT_WINDOW = 10
# Pixels per inch of a PNG; the picture is 13.33 x 7.5 inches, a 16:9 slide.
PNG_DPI = 120
FIGURE_SIZE = (13.33, 7.5)
FORMATS = ("png", "svg", "pdf")
# Colours for the samples, distinct for readers with a colour vision deficiency (Okabe and Ito,
# without their yellow), then three of matplotlib's; samples beyond them repeat the colours with
# dashed lines.
PALETTE = ("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#000000",
           "#8C564B", "#7F7F7F", "#BCBD22")
# Text read as a missing value in a table.
MISSING = ("", "nan", "-nan", "+nan")
# What a file must hold to be drawn, said when it holds nothing plottable.
NEED = ("need lines 'bead value' or '0.1*separation mean' with finite values, "
        "or a table with a 'bead' or 'separation' column")


@dataclass
class SeparationProfile:
    """A separation profile: per separation s, its mean contact value and its weight (its pairs,
    or 1 when the pairs are unknown), with the distance of s in base pairs when known."""
    path: str
    separations: list = field(default_factory=list)
    means: list = field(default_factory=list)
    weights: list = field(default_factory=list)
    distances_bp: list = None  # one per separation, or None when the bin size is unknown
    weighted: bool = False     # weights are pair counts (a table), not 1 (a .dat file)
    left_out: int = 0          # lines or rows with a NaN, infinite, empty or unreadable mean
    label: str = ""


@dataclass
class BiasProfile:
    """A bias profile: per bead its log2 ratio, with the bead's start in base pairs when known."""
    path: str
    beads: list = field(default_factory=list)
    values: list = field(default_factory=list)
    starts_bp: list = None     # one per bead, or None when the bin size is unknown
    left_out: int = 0
    label: str = ""


@dataclass
class Bin:
    """One bin of a log-binned curve: bin k holds the distances from 10^(k/N) to 10^((k+1)/N)."""
    index: int
    distance: float      # the weighted mean of the bin's distances
    mean: float          # the weighted mean of the bin's means
    weight: float        # the sum of the bin's weights (pairs, or separations for a .dat file)
    separations: int     # how many separations fell in the bin
    slope: float = math.nan


def parse_number(text):
    """The float that TEXT spells ("NaN", "Infinity" and "-Infinity" included), or None."""
    try:
        return float(text)
    except ValueError:
        return None


def is_missing(value):
    return value is None or not math.isfinite(value)


def read_text(path):
    """(lines, None) with the file's lines, or (None, message) when it cannot be read."""
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            return f.read().splitlines(), None
    except OSError as e:
        return None, f"{path}: {e.strerror or e}"


def is_header(fields):
    """A first line is a header when one of its fields is a word, not a number."""
    return any(parse_number(f) is None for f in fields)


def read_table(path, lines):
    """(profile, None) from a table with a header line, or (None, message)."""
    split = (lambda line: line.split("\t")) if "\t" in lines[0] else (lambda line: line.split())
    names = [n.strip() for n in split(lines[0])]
    column = {name: i for i, name in enumerate(names)}
    rows, unreadable = [], 0
    for line in lines[1:]:
        if not line.strip() or line.startswith("#"):
            continue
        fields = [f.strip() for f in split(line)]
        if len(fields) != len(names):
            unreadable += 1
            continue
        rows.append(fields)

    def number(fields, name):
        if name not in column:
            return None
        text = fields[column[name]]
        return None if text.lower() in MISSING else parse_number(text)

    if "separation" in column:
        if "mean_listed" not in column:
            return None, f"{path}: a separation table without a column 'mean_listed'"
        profile = SeparationProfile(path, weighted="pairs_listed" in column, left_out=unreadable)
        if "distance_bp" in column:
            profile.distances_bp = []
        for fields in rows:
            s, mean = number(fields, "separation"), number(fields, "mean_listed")
            pairs = number(fields, "pairs_listed")
            distance = number(fields, "distance_bp")
            if is_missing(s) or s < 1 or is_missing(mean):
                profile.left_out += 1
                continue
            if profile.weighted and (is_missing(pairs) or pairs <= 0):
                profile.left_out += 1
                continue
            if profile.distances_bp is not None and (is_missing(distance) or distance <= 0):
                profile.left_out += 1
                continue
            profile.separations.append(int(s))
            profile.means.append(mean)
            profile.weights.append(pairs if profile.weighted else 1.0)
            if profile.distances_bp is not None:
                profile.distances_bp.append(distance)
        return profile, None
    if "bead" in column:
        if "log2_ratio" not in column:
            return None, f"{path}: a bead table without a column 'log2_ratio'"
        profile = BiasProfile(path, left_out=unreadable)
        if "start_bp" in column:
            profile.starts_bp = []
        for fields in rows:
            bead, value = number(fields, "bead"), number(fields, "log2_ratio")
            start = number(fields, "start_bp")
            if is_missing(bead) or is_missing(value) or (
                    profile.starts_bp is not None and is_missing(start)):
                profile.left_out += 1
                continue
            profile.beads.append(int(bead))
            profile.values.append(value)
            if profile.starts_bp is not None:
                profile.starts_bp.append(start)
        return profile, None
    return None, f"{path}: no plottable line ({NEED})"


def is_fixed_first_line(x):
    """Falloff.dat's first column starts at 0.1, the binary32 0.100000001."""
    return abs(x - 0.1) < 1e-6


def separation_of(x):
    """The separation of Falloff.dat's first column, 0.1 * separation, or None when X is not a
    multiple of 0.1 (within the rounding of a binary32 printed with nine digits)."""
    s = round(x * 10)
    return s if s >= 1 and abs(x * 10 - s) <= max(1e-4, 1e-6 * s) else None


def read_dat(path, lines):
    """(profile, None) from a fixed-layout profile, or (None, message)."""
    pairs, unreadable = [], 0
    for line in lines:
        fields = line.split()
        if not fields:
            continue
        x = parse_number(fields[0]) if len(fields) == 2 else None
        y = parse_number(fields[1]) if x is not None else None
        if x is None or y is None or not math.isfinite(x):
            unreadable += 1
            continue
        pairs.append((x, y))
    if not pairs:
        return None, f"{path}: no plottable line ({NEED})"
    if is_fixed_first_line(pairs[0][0]):
        # Falloff.dat: line 1 stands for separation 1 with a fixed value, no data.
        profile = SeparationProfile(path, left_out=unreadable)
        for x, y in pairs[1:]:
            s = separation_of(x)
            if s is None or not math.isfinite(y):
                profile.left_out += 1
                continue
            profile.separations.append(s)
            profile.means.append(y)
            profile.weights.append(1.0)
        return profile, None
    if all(x == int(x) and x >= 1 for x, _ in pairs):
        profile = BiasProfile(path, left_out=unreadable)
        for x, y in pairs:
            if not math.isfinite(y):
                profile.left_out += 1
                continue
            profile.beads.append(int(x))
            profile.values.append(y)
        return profile, None
    return None, (f"{path}: neither a bias profile (lines 'bead value', whole beads) nor a "
                  f"separation profile (lines '0.1*separation mean', the first '0.1 1.0')")


def read_profile(path):
    """(SeparationProfile or BiasProfile, None) for the file at PATH, told apart by its content,
    or (None, message) when it cannot be read or holds no plottable line."""
    lines, error = read_text(path)
    if error:
        return None, error
    lines = [line for line in lines if line.strip()]
    if not lines:
        return None, f"{path}: no plottable line ({NEED})"
    if is_header(lines[0].split("\t") if "\t" in lines[0] else lines[0].split()):
        profile, error = read_table(path, lines)
    else:
        profile, error = read_dat(path, lines)
    if error:
        return None, error
    if not (profile.means if isinstance(profile, SeparationProfile) else profile.values):
        return None, f"{path}: no plottable line ({NEED})"
    return profile, None


def log_bin(distances, means, weights, bins_per_decade):
    """The log-binned curve of the points (distance > 0, finite mean, weight > 0): bin k holds
    the distances d with k <= N log10(d) < k + 1; its mean and its distance are the means of its
    points weighted by their weights.  Empty bins are left out.

        log_bin([2, 3, 4], [0.5, 0.3, 0.2], [1, 3, 1], 2) -> bin 0 (distance 2.75, mean 0.35,
        weight 4), bin 1 (distance 4, mean 0.2, weight 1)
    """
    groups = {}
    for d, m, w in zip(distances, means, weights):
        k = math.floor(math.log10(d) * bins_per_decade + 1e-9)
        g = groups.setdefault(k, [0.0, 0.0, 0.0, 0])
        g[0] += w * d
        g[1] += w * m
        g[2] += w
        g[3] += 1
    return [Bin(k, g[0] / g[2], g[1] / g[2], g[2], g[3]) for k, g in sorted(groups.items())]


def local_slopes(distances, means):
    """d log P / d log s at every point of a curve of positive means, by central differences in
    log space, one-sided at the two ends; NaN for a curve of one point.

        local_slopes([1, 10, 100], [1, 0.1, 0.0001]) -> [-1, -2, -3]
    """
    xs = [math.log(d) for d in distances]
    ys = [math.log(m) for m in means]
    n = len(xs)
    if n < 2:
        return [math.nan] * n
    slopes = []
    for i in range(n):
        lo, hi = max(i - 1, 0), min(i + 1, n - 1)
        slopes.append((ys[hi] - ys[lo]) / (xs[hi] - xs[lo]))
    return slopes


@dataclass
class Curve:
    """A separation profile ready to draw: its points, its log-binned curve with slopes, and what
    was left out."""
    label: str
    raw: list            # (distance, mean) of every separation with a positive mean
    bins: list           # the log-binned curve: Bins of positive mean, each with its slope
    weighted: bool
    left_out: int        # NaN, infinite, empty or unreadable means
    not_positive: int    # separations of a mean <= 0 (drawn raw) or bins of a mean <= 0


def curve_of(profile, bin_size, bins_per_decade):
    if profile.distances_bp is not None:
        distances = profile.distances_bp
    elif bin_size is not None:
        distances = [s * bin_size for s in profile.separations]
    else:
        distances = [float(s) for s in profile.separations]
    raw = [(d, m) for d, m in zip(distances, profile.means) if m > 0]
    bins = log_bin(distances, profile.means, profile.weights, bins_per_decade)
    positive = [b for b in bins if b.mean > 0]
    for b, slope in zip(positive, local_slopes([b.distance for b in positive],
                                               [b.mean for b in positive])):
        b.slope = slope
    return Curve(profile.label, raw, positive, profile.weighted, profile.left_out,
                 len(profile.means) - len(raw) + len(bins) - len(positive))


def style(index):
    """(colour, line style) of the sample drawn INDEX-th."""
    return PALETTE[index % len(PALETTE)], "-" if index < len(PALETTE) else "--"


def plural(n, word):
    return f"{n} {word}{'' if n == 1 else 's'}"


def draw_separation(fig, curves, colours, in_bp, raw):
    """The separation panel and the slope panel below it, on FIG (a figure or subfigure)."""
    top, bottom = fig.subplots(2, 1, sharex=True, gridspec_kw={"height_ratios": [2, 1]})
    for curve in curves:
        colour, dashes = colours[curve.label]
        if raw:
            top.plot([p[0] for p in curve.raw], [p[1] for p in curve.raw], color=colour,
                     linestyle=dashes, linewidth=1.2, marker="o", markersize=2.5,
                     label=curve.label)
        else:
            top.plot([b.distance for b in curve.bins], [b.mean for b in curve.bins],
                     color=colour, linestyle=dashes, linewidth=2, marker="o", markersize=4,
                     label=curve.label)
        bottom.plot([b.distance for b in curve.bins], [b.slope for b in curve.bins],
                    color=colour, linestyle=dashes, linewidth=2, marker="o", markersize=4,
                    label=curve.label)
    top.set_xscale("log")
    top.set_yscale("log")
    top.set_ylabel("mean contact value")
    top.set_title("Contact against distance" + (", every separation" if raw else ", log-binned"))
    top.legend(loc="lower left", framealpha=0.85, edgecolor="none")
    bottom.set_xlabel("genomic distance (bp)" if in_bp else "separation (beads)")
    bottom.set_ylabel("local slope\nd log P / d log s")
    bottom.axhline(0.0, color="0.6", linewidth=0.8, gid="zero")
    for ax in (top, bottom):
        ax.grid(True, which="major", color="0.85", linewidth=0.6)
        ax.grid(True, which="minor", axis="x", color="0.94", linewidth=0.4)
    return top, bottom


def position_formatter(ticker):
    """Tick labels of base pairs with their prefix: 0, 500 kb, 1.5 Mb."""
    eng = ticker.EngFormatter(unit="b")
    return ticker.FuncFormatter(lambda x, pos: "0" if x == 0 else eng(x, pos))


def draw_bias(fig, profiles, colours, bin_size, nres, window):
    """One bias track per profile, stacked along a shared position axis, on FIG."""
    import matplotlib.ticker as ticker
    tracks = fig.subplots(len(profiles), 1, sharex=True, sharey=True, squeeze=False)[:, 0]
    in_bp = profiles[0].starts_bp is not None or bin_size is not None
    for i, (ax, profile) in enumerate(zip(tracks, profiles)):
        colour, dashes = colours[profile.label]
        last = nres[i] if nres[i] is not None else max(profile.beads) + 1
        if profile.starts_bp is not None:
            xs = profile.starts_bp
            # The bin size of the table, for the marks at the chain's ends.
            size = next((s / (b - 1) for b, s in zip(profile.beads, xs) if b > 1), bin_size or 1)
        else:
            size = bin_size if bin_size is not None else 1.0
            xs = [(b - 1) * size if in_bp else b for b in profile.beads]

        def at(bead, size=size):
            return (bead - 1) * size if in_bp else bead

        # Beads 2 to W and Nres-W+1 to Nres-1 sum fewer than W beads on one side.
        ax.axvspan(at(0.5), at(window + 0.5), color="0.92", linewidth=0)
        ax.axvspan(at(last - window + 0.5), at(last + 0.5), color="0.92", linewidth=0)
        ax.axhline(0.0, color="0.4", linewidth=0.8, gid="zero")
        ax.fill_between(xs, profile.values, 0.0, color=colour, alpha=0.25, linewidth=0)
        ax.plot(xs, profile.values, color=colour, linestyle=dashes, linewidth=1.2,
                label=profile.label)
        ax.legend(loc="upper right", framealpha=0.85, edgecolor="none", handlelength=1.2)
        ax.grid(True, color="0.9", linewidth=0.6)
        if in_bp:
            ax.xaxis.set_major_formatter(position_formatter(ticker))
    tracks[0].set_title(f"Bias profile ({window} beads each way)")
    tracks[-1].set_xlabel("position (bp)" if in_bp else "bead index")
    fig.supylabel("log2(forward / backward contacts)", fontsize="medium")
    return list(tracks)


def build_figure(separation_profiles, bias_profiles, bin_size=None, bins_per_decade=None,
                 raw=False, nres=None, window=DEFAULT_WINDOW):
    """The picture of the profiles, and the log-binned Curves of the separation profiles.

    Every profile carries its sample's label; a label keeps its colour in every panel.  The
    separation profiles must share their unit: all with distances in base pairs (from their table
    or BIN_SIZE) or all in beads; the same holds for the bias profiles.  NRES gives each bias
    profile its bead count (None: its last bead plus one)."""
    import matplotlib
    from matplotlib.figure import Figure

    bins_per_decade = bins_per_decade or DEFAULT_BINS_PER_DECADE
    nres = nres or [None] * len(bias_profiles)
    colours = {}
    for profile in separation_profiles + bias_profiles:
        if profile.label not in colours:
            colours[profile.label] = style(len(colours))
    curves = [curve_of(p, bin_size, bins_per_decade) for p in separation_profiles]

    with matplotlib.rc_context({"font.size": 13, "legend.fontsize": 12, "axes.titlesize": 14}):
        fig = Figure(figsize=FIGURE_SIZE, layout="constrained")
        if separation_profiles and bias_profiles:
            left, right = fig.subfigures(1, 2, width_ratios=[1, 1.25])
        else:
            left = right = fig
        if separation_profiles:
            in_bp = separation_profiles[0].distances_bp is not None or bin_size is not None
            draw_separation(left, curves, colours, in_bp, raw)
        if bias_profiles:
            draw_bias(right, bias_profiles, colours, bin_size, nres, window)

        notes = note_lines(curves, bias_profiles, raw)
        if notes:
            # Room under the panels for the note, one line of small text per note line.
            fig.get_layout_engine().set(rect=(0, 0.03 * len(notes), 1, 1 - 0.03 * len(notes)))
            fig.text(0.5, 0.005, "\n".join(notes), ha="center", va="bottom", fontsize="small",
                     color="0.35")
    return fig, curves


def note_lines(curves, bias_profiles, raw):
    """The note under the panels: what each sample left out, and how a .dat profile is binned."""
    left_out = []
    for curve in curves:
        parts = []
        if curve.left_out:
            parts.append(plural(curve.left_out, "separation") + " NaN or empty")
        if curve.not_positive:
            parts.append(plural(curve.not_positive, "raw point" if raw else "bin")
                         + " not positive")
        if parts:
            left_out.append(f"{curve.label}: " + ", ".join(parts))
    for profile in bias_profiles:
        if profile.left_out:
            left_out.append(f"{profile.label}: {plural(profile.left_out, 'bias value')} NaN or empty")
    notes = ["left out: " + "; ".join(left_out)] if left_out else []
    no_slope = [c.label for c in curves if len(c.bins) < 2]
    if no_slope:
        notes.append("no slope (fewer than two bins): " + ", ".join(no_slope))
    unweighted = [c.label for c in curves if not c.weighted]
    if unweighted:
        notes.append("bins of " + ", ".join(unweighted) + " (.dat, pairs unknown): "
                     "unweighted means of their separations' means")
    return notes


def format_number(x):
    """The shortest text that reads back to X; "nan" for NaN, whole numbers without a point."""
    if isinstance(x, int):
        return str(x)
    if math.isnan(x):
        return "nan"
    if x == int(x) and abs(x) < 2**53:
        return str(int(x))
    return repr(x)


def table_text(curves, in_bp):
    """The log-binned curves as a tab-separated table with a header line."""
    lines = ["\t".join(("sample", "bin", "distance_bp" if in_bp else "distance_beads",
                        "separations", "pairs", "mean", "slope"))]
    for curve in curves:
        for b in curve.bins:
            lines.append("\t".join((curve.label, str(b.index), format_number(b.distance),
                                    str(b.separations),
                                    format_number(b.weight) if curve.weighted else "",
                                    format_number(b.mean), format_number(b.slope))))
    return "\n".join(lines) + "\n"


def folder_label(path):
    """The name of the folder that holds PATH: results/wt/Falloff.dat -> wt."""
    return os.path.basename(os.path.dirname(os.path.abspath(path))) or path


def assign_labels(profiles, labels):
    """Gives the n-th profile the n-th of LABELS, else the name of its folder; a folder name that
    two profiles share becomes the folder's path as given.  A message when LABELS is too short."""
    if labels is not None:
        if len(profiles) > len(labels):
            what = "bias" if isinstance(profiles[0], BiasProfile) else "separation"
            return f"{len(profiles)} {what} profiles but {len(labels)} names in --labels"
        for profile, label in zip(profiles, labels):
            profile.label = label
        return None
    names = [folder_label(p.path) for p in profiles]
    for profile, name in zip(profiles, names):
        profile.label = name
        if names.count(name) > 1:
            profile.label = os.path.dirname(profile.path) or profile.path
    return None


def unit_fault(profiles, bin_size, what):
    """A message when some of PROFILES have positions in base pairs and others do not."""
    if bin_size is not None:
        return None
    column = "distances_bp" if what == "separation" else "starts_bp"
    in_bp = [p for p in profiles if getattr(p, column) is not None]
    in_beads = [p for p in profiles if getattr(p, column) is None]
    if in_bp and in_beads:
        return (f"{in_bp[0].path} is in base pairs but {in_beads[0].path} is in beads: "
                "give --bin-size BP")
    return None


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROG, formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Plot the separation and bias profiles of one or more samples in one "
                    "picture:\n  %(prog)s Skewmap.dat Falloff.dat -o profiles.png\n"
                    "  %(prog)s wt/Falloff.tsv ko/Falloff.tsv --labels wt,ko -o compare.png",
        epilog="Each file is told apart by its content: Falloff.dat or a table with a "
               "'separation' column\nis a separation profile, Skewmap.dat or a table with a "
               "'bead' column a bias profile.\n\nExit status: 0 written; 2 an input missing, "
               "unreadable or with no plottable line, the\noutput not written, or unusable "
               "arguments; 3 matplotlib missing.")
    parser.add_argument("profiles", nargs="+", metavar="FILE",
                        help="Skewmap.dat, Falloff.dat, or their tables (--table of the tools)")
    parser.add_argument("-o", "--output", default="profiles.png",
                        help="picture to write (default: profiles.png)")
    parser.add_argument("--format", choices=FORMATS, default=None,
                        help="png, svg or pdf (default: from the suffix of -o, else png)")
    parser.add_argument("--dpi", type=int, default=PNG_DPI, metavar="N",
                        help=f"pixels per inch of a PNG of 13.33 x 7.5 inches (default: {PNG_DPI})")
    parser.add_argument("--labels", default=None, metavar="A,B,...",
                        help="sample names, comma-separated: the n-th names the n-th separation "
                             "profile and the n-th bias profile (default: each file's folder name)")
    parser.add_argument("--bin-size", type=float, default=None, metavar="BP",
                        help="base pairs per bead, for distances and positions in base pairs "
                             "(a table's distance_bp and start_bp columns give their own)")
    parser.add_argument("--bins-per-decade", type=int, default=DEFAULT_BINS_PER_DECADE,
                        metavar="N",
                        help="log bins per decade of distance (default: 10); a bin's mean is the "
                             "mean of its separations' means weighted by their pairs "
                             "(pairs_listed of a table); for a Falloff.dat, whose pairs are "
                             "unknown, the unweighted mean of its separations' means")
    parser.add_argument("--raw", action="store_true",
                        help="draw every separation instead of the log-binned curve (the slope "
                             "panel stays log-binned)")
    parser.add_argument("--table", default=None, metavar="FILE",
                        help="also write the log-binned curves as a tab-separated table (sample, "
                             "bin, distance_bp or distance_beads, separations, pairs, mean, "
                             "slope); - for standard output")
    parser.add_argument("--nres", default=None, metavar="N[,N...]",
                        help="bead count, one for all bias profiles or one each, to mark where a "
                             "window is cut short by the chain's end (default: the last bead in "
                             "the bias profile plus one)")
    parser.add_argument("--window", type=int, default=DEFAULT_WINDOW, metavar="W",
                        help="beads each way of Skewmap's window, for the same marks (default: 10)")
    args = parser.parse_args(argv)
    if args.bins_per_decade < 1:
        parser.error("--bins-per-decade must be 1 or more")
    if args.bin_size is not None and not (math.isfinite(args.bin_size) and args.bin_size > 0):
        parser.error("--bin-size must be a positive number of base pairs")
    if not 10 <= args.dpi <= 1000:
        parser.error("--dpi must be from 10 to 1000")
    if args.window < 1:
        parser.error("--window must be 1 or more")
    if args.labels is not None:
        args.labels = [label.strip() for label in args.labels.split(",")]
        if any(not label for label in args.labels):
            parser.error("--labels holds an empty name")
    if args.nres is not None:
        try:
            args.nres = [int(n) for n in args.nres.split(",")]
        except ValueError:
            parser.error(f"--nres '{args.nres}' is not a list of whole numbers")
    if args.format is None:
        suffix = os.path.splitext(args.output)[1].lower().lstrip(".")
        args.format = suffix if suffix in FORMATS else "png"
    return args


def write_table(path, text):
    """None when TEXT is written to PATH ("-": standard output), else a message."""
    try:
        if path == "-":
            sys.stdout.write(text)
            sys.stdout.flush()
        else:
            with open(path, "w", encoding="ascii") as f:
                f.write(text)
    except OSError as e:
        return f"{path}: {e.strerror or e}"
    return None


def main(argv):
    args = parse_arguments(argv)

    def fail(message):
        print(f"{PROG}: {message}", file=sys.stderr)
        return 2

    separation, bias = [], []
    for path in args.profiles:
        profile, error = read_profile(path)
        if error:
            return fail(error)
        (separation if isinstance(profile, SeparationProfile) else bias).append(profile)
    for profiles in (separation, bias):
        if profiles:
            error = assign_labels(profiles, args.labels)
            if error:
                return fail(error)
    for profiles, what in ((separation, "separation"), (bias, "bias")):
        error = unit_fault(profiles, args.bin_size, what)
        if error:
            return fail(error)
    nres = args.nres
    if nres is not None:
        if len(nres) == 1:
            nres = nres * len(bias)
        elif len(nres) != len(bias):
            return fail(f"--nres gives {len(nres)} bead counts for {len(bias)} bias profiles")

    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print(f"{PROG}: matplotlib is not installed (Debian: apt-get install python3-matplotlib)",
              file=sys.stderr)
        return 3

    fig, curves = build_figure(separation, bias, bin_size=args.bin_size,
                               bins_per_decade=args.bins_per_decade, raw=args.raw, nres=nres,
                               window=args.window)
    if args.table is not None:
        in_bp = bool(separation) and (separation[0].distances_bp is not None or
                                      args.bin_size is not None)
        error = write_table(args.table, table_text(curves, in_bp))
        if error:
            return fail(error)
    # No dates in SVG and PDF files, so that the same inputs give the same bytes.
    metadata = {"svg": {"Date": None}, "pdf": {"CreationDate": None}}.get(args.format)
    try:
        fig.savefig(args.output, dpi=args.dpi, format=args.format, metadata=metadata)
    except (OSError, ValueError) as e:
        return fail(f"{args.output}: {getattr(e, 'strerror', None) or e}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
