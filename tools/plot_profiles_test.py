"""Tests of the plot helper plot_profiles.py: reading, log-binning, the picture and the command.

    /usr/bin/python3 tools/plot_profiles_test.py

The picture is checked through matplotlib's own objects (scales, labels, lines, colours), not its
pixels; the tests that draw are skipped when matplotlib is missing.
"""

import contextlib
import importlib.util
import io
import math
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "plot_profiles.py")
_spec = importlib.util.spec_from_file_location("plot_profiles", SCRIPT)
pp = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(pp)

HAVE_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None
needs_matplotlib = unittest.skipUnless(HAVE_MATPLOTLIB, "matplotlib is not installed")

FALLOFF_HEADER = ("separation\tdistance_bp\tpairs_listed\tpairs_possible\tsum\tmean_listed\t"
                  "mean_possible\n")
SKEWMAP_HEADER = "bead\tstart_bp\tforward\tbackward\tlog2_ratio\n"


def falloff_dat(means):
    """Falloff.dat of the means of separations 2, 3, ...: the fixed first line, then one line
    each, in the tools' layout."""
    lines = ["  0.100000001       1.00000000    "]
    for s, m in enumerate(means, start=2):
        lines.append(f"{s / 10:13.9f} {m:16.9g}    " if not math.isnan(m) else
                     f"{s / 10:13.9f}                  NaN")
    return "\n".join(lines) + "\n"


def skewmap_dat(values):
    """Skewmap.dat of beads 2, 3, ... with VALUES."""
    return "".join(f"{b:12d} {v:16.9g}    \n" for b, v in enumerate(values, start=2))


def falloff_table(rows, bin_size=None):
    """A Falloff table of rows (separation, pairs_listed, sum); distance_bp when BIN_SIZE."""
    header = FALLOFF_HEADER if bin_size else FALLOFF_HEADER.replace("distance_bp\t", "")
    out = [header]
    for s, pairs, total in rows:
        mean = total / pairs if pairs else math.nan
        fields = [str(s)] + ([str(s * bin_size)] if bin_size else []) + [
            str(pairs), str(300 - s), repr(float(total)), pp.format_number(mean),
            repr(total / (300 - s))]
        out.append("\t".join(fields) + "\n")
    return "".join(out)


def power_law_rows(exponent, scale=1.0, last=200):
    """Falloff table rows of a curve scale * s^exponent, 300 - s pairs at separation s."""
    return [(s, 300 - s, scale * s ** exponent * (300 - s)) for s in range(1, last)]


class Scratch:
    """A scratch folder whose files are written by name: write("wt/Falloff.dat", text)."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def path(self, name):
        return os.path.join(self.root, name)


def run_main(argv):
    """(status, standard output, standard error) of main(ARGV)."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = pp.main(argv)
        except SystemExit as e:
            status = e.code
    return status, out.getvalue(), err.getvalue()


class ReadProfileTest(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.folder.cleanup)

    def test_files_told_apart_by_content(self):
        # name, text, kind, x values (separations or beads), y values, left out, bp column
        cases = [
            ("Falloff.dat: line 1 holds no data, NaN counted", falloff_dat([0.5, math.nan, 0.25]),
             pp.SeparationProfile, [2, 4], [0.5, 0.25], 1, None),
            ("Falloff.dat of Infinity and a word line", "  0.100000001  1.0\n  0.200000003  "
             "Infinity\n  0.300000012  0.5\nword\n",
             pp.SeparationProfile, [3], [0.5], 2, None),
            ("Skewmap.dat with NaN and -Infinity", "2 1.5\n3 NaN\n4 -Infinity\n5 -0.25\n",
             pp.BiasProfile, [2, 5], [1.5, -0.25], 2, None),
            ("Falloff table: separation 1 kept when listed, nan and 0 pairs left out",
             falloff_table([(1, 4, 4.0), (2, 2, 1.0), (3, 0, 0.0)], bin_size=1000),
             pp.SeparationProfile, [1, 2], [1.0, 0.5], 1, [1000, 2000]),
            ("Falloff table without distance_bp, separation 1 not listed",
             falloff_table([(1, 0, 0.0), (2, 2, 1.0)]),
             pp.SeparationProfile, [2], [0.5], 1, None),
            ("Skewmap table: empty log2_ratio and nan left out",
             SKEWMAP_HEADER + "1\t0\t0\t4\t\n2\t100\t3\t1\t1.5849625\n3\t200\t0\t0\tnan\n",
             pp.BiasProfile, [2], [1.5849625], 2, [100]),
            ("Skewmap table of spaces, no start_bp",
             "bead forward backward log2_ratio\n2 1 1 0\n3 2 1 1\n",
             pp.BiasProfile, [2, 3], [0.0, 1.0], 0, None),
        ]
        for name, text, kind, xs, ys, left_out, bp in cases:
            with self.subTest(name):
                profile, error = pp.read_profile(self.scratch.write("in/profile", text))
                self.assertIsNone(error)
                self.assertIsInstance(profile, kind)
                if kind is pp.SeparationProfile:
                    self.assertEqual(profile.separations, xs)
                    self.assertEqual(profile.means, ys)
                    self.assertEqual(profile.distances_bp, bp)
                else:
                    self.assertEqual(profile.beads, xs)
                    self.assertEqual(profile.values, ys)
                    self.assertEqual(profile.starts_bp, bp)
                self.assertEqual(profile.left_out, left_out)

    def test_files_with_nothing_to_draw(self):
        cases = [
            ("empty", "", "no plottable line"),
            ("blank lines", "\n  \n", "no plottable line"),
            ("words", "not a number\n", "no plottable line"),
            ("Falloff.dat of the fixed line only", falloff_dat([]), "no plottable line"),
            ("Falloff.dat of NaN only", falloff_dat([math.nan, math.nan]), "no plottable line"),
            ("Skewmap.dat of NaN and Infinity", "2 NaN\n3 Infinity\n", "no plottable line"),
            ("Falloff table of nan only", falloff_table([(2, 0, 0.0), (3, 0, 0.0)]),
             "no plottable line"),
            ("Skewmap table of empty values", SKEWMAP_HEADER + "1\t0\t0\t0\t\n",
             "no plottable line"),
            ("neither layout", "0.5 1\n1.5 2\n", "neither a bias profile"),
            ("separation table without its mean", "separation\tsum\n2\t1\n",
             "without a column 'mean_listed'"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                path = self.scratch.write("bad.dat", text)
                profile, error = pp.read_profile(path)
                self.assertIsNone(profile)
                self.assertTrue(error.startswith(path + ": "), error)
                self.assertIn(message, error)
        profile, error = pp.read_profile(self.scratch.path("missing.dat"))
        self.assertEqual(error, self.scratch.path("missing.dat") + ": No such file or directory")


class LogBinTest(unittest.TestCase):
    def test_weighted_bins_by_hand(self):
        # Two bins per decade: edges 1, 3.16, 10, 31.6.  Separations 2 and 3 fall in bin 0,
        # 4 to 9 in bin 1, 10 and 12 in bin 2.
        separations = [2, 3, 4, 9, 10, 12]
        means = [0.5, 0.3, 0.2, 0.1, 0.04, 0.01]
        weights = [1, 3, 2, 2, 1, 3]
        bins = pp.log_bin(separations, means, weights, 2)
        self.assertEqual([b.index for b in bins], [0, 1, 2])
        self.assertEqual([b.separations for b in bins], [2, 2, 2])
        self.assertEqual([b.weight for b in bins], [4, 4, 4])
        # (1*2 + 3*3) / 4, (2*4 + 2*9) / 4, (1*10 + 3*12) / 4
        for b, distance in zip(bins, [2.75, 6.5, 11.5]):
            self.assertAlmostEqual(b.distance, distance)
        # (0.5 + 0.9) / 4, (0.4 + 0.2) / 4, (0.04 + 0.03) / 4
        for b, mean in zip(bins, [0.35, 0.15, 0.0175]):
            self.assertAlmostEqual(b.mean, mean)

    def test_bin_edges_at_whole_powers(self):
        # 10 and 100 open their bins at ten per decade; 12 and 13 share bin 10, 12.59 < 13.
        bins = pp.log_bin([9, 10, 12, 13, 99, 100], [1] * 6, [1] * 6, 10)
        self.assertEqual([(b.index, b.separations) for b in bins],
                         [(9, 1), (10, 2), (11, 1), (19, 1), (20, 1)])

    def test_local_slopes(self):
        # Central differences in log space, one-sided at the ends.
        slopes = pp.local_slopes([1, 10, 100, 1000], [1, 0.1, 1e-4, 1e-4])
        for got, want in zip(slopes, [-1, -2, -1.5, 0]):
            self.assertAlmostEqual(got, want)
        self.assertTrue(math.isnan(pp.local_slopes([5], [0.2])[0]))
        self.assertEqual(pp.local_slopes([], []), [])

    def test_curve_of_dat_and_table(self):
        scratch = Scratch()
        self.addCleanup(scratch.folder.cleanup)
        # A .dat file: unweighted means of the means, distances in beads or in bp.
        dat, _ = pp.read_profile(scratch.write("a/Falloff.dat", falloff_dat([0.5, 0.3, 0.0, -1])))
        curve = pp.curve_of(dat, None, 2)
        self.assertEqual([(b.index, b.separations) for b in curve.bins], [(0, 2)])
        self.assertAlmostEqual(curve.bins[0].distance, 2.5)
        self.assertAlmostEqual(curve.bins[0].mean, 0.4)
        # Separations 4 and 5 share bin 1, whose mean (0 - 1) / 2 is not positive.
        self.assertEqual(curve.not_positive, 2 + 1)
        self.assertEqual(curve.raw, [(2, 0.5), (3, 0.3)])
        self.assertFalse(curve.weighted)
        self.assertEqual([b.distance for b in pp.curve_of(dat, 1000, 2).bins], [2500])
        # A table: weighted by pairs_listed, distances from its distance_bp column.
        table, _ = pp.read_profile(scratch.write(
            "b/Falloff.tsv", falloff_table([(1, 2, 2.0), (2, 6, 1.2)], bin_size=200)))
        curve = pp.curve_of(table, 1e9, 1)
        self.assertTrue(curve.weighted)
        self.assertEqual(len(curve.bins), 1)
        self.assertAlmostEqual(curve.bins[0].distance, (2 * 200 + 6 * 400) / 8)
        self.assertAlmostEqual(curve.bins[0].mean, 3.2 / 8)
        self.assertEqual(curve.bins[0].weight, 8)


@needs_matplotlib
class FigureTest(unittest.TestCase):
    """The picture through matplotlib's objects."""

    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.folder.cleanup)

    def profiles(self, names, make):
        """Profiles read from files NAME/FILE written by MAKE(index) -> (file, text)."""
        out = []
        for i, name in enumerate(names):
            file, text = make(i)
            profile, error = pp.read_profile(self.scratch.write(f"{name}/{file}", text))
            self.assertIsNone(error)
            out.append(profile)
        pp.assign_labels(out, None)
        return out

    @staticmethod
    def panels(fig):
        """(separation axes, slope axes, bias tracks) of FIG, found by their titles and labels."""
        axes = fig.get_axes()
        top = [ax for ax in axes if ax.get_title().startswith("Contact against distance")]
        slope = [ax for ax in axes if "local slope" in ax.get_ylabel()]
        tracks = [ax for ax in axes if ax not in top and ax not in slope]
        return top, slope, tracks

    @staticmethod
    def sample_lines(ax):
        return [line for line in ax.get_lines() if not line.get_label().startswith("_")]

    def test_two_tables_in_base_pairs(self):
        separation = self.profiles(["wt", "ko"], lambda i: (
            "Falloff.tsv", falloff_table(power_law_rows(-1 - 0.5 * i), bin_size=10000)))
        bias = self.profiles(["wt", "ko"], lambda i: (
            "Skewmap.tsv", SKEWMAP_HEADER + "".join(
                f"{b}\t{(b - 1) * 10000}\t1\t1\t{0.1 * (i + 1) * math.sin(b)}\n"
                for b in range(2, 300))))
        fig, curves = pp.build_figure(separation, bias)
        top, slope, tracks = self.panels(fig)
        self.assertEqual((len(top), len(slope), len(tracks)), (1, 1, 2))
        top, slope = top[0], slope[0]
        self.assertEqual((top.get_xscale(), top.get_yscale()), ("log", "log"))
        self.assertEqual(slope.get_xscale(), "log")
        self.assertIn("(bp)", slope.get_xlabel())
        self.assertIs(top.get_shared_x_axes().joined(top, slope), True)
        for ax in (top, slope):
            self.assertEqual([line.get_label() for line in self.sample_lines(ax)], ["wt", "ko"])
        self.assertEqual([t.get_text() for t in top.get_legend().get_texts()], ["wt", "ko"])
        # Separation 1 is listed in these tables, so it is drawn: the first bin is at 10 kb.
        self.assertAlmostEqual(self.sample_lines(top)[0].get_xdata()[0], 10000)
        # The slope of s^-1 and s^-1.5, from the log-binned curve.
        for line, exponent in zip(self.sample_lines(slope), (-1, -1.5)):
            for value in line.get_ydata()[1:-1]:
                self.assertAlmostEqual(value, exponent, delta=0.06)
        # One colour per sample, the same in every panel; the tracks share their axes, in bp.
        colours = [line.get_color() for line in self.sample_lines(top)]
        self.assertNotEqual(colours[0], colours[1])
        self.assertEqual([line.get_color() for line in self.sample_lines(slope)], colours)
        self.assertEqual([self.sample_lines(t)[0].get_color() for t in tracks], colours)
        self.assertEqual([self.sample_lines(t)[0].get_label() for t in tracks], ["wt", "ko"])
        self.assertTrue(tracks[0].get_shared_x_axes().joined(tracks[0], tracks[1]))
        self.assertEqual(tracks[-1].get_xlabel(), "position (bp)")
        self.assertEqual(self.sample_lines(tracks[0])[0].get_xdata()[0], 10000)

    def test_five_dat_samples_in_beads_and_with_a_bin_size(self):
        names = ["a", "b", "c", "d", "e"]
        separation = self.profiles(names, lambda i: (
            "Falloff.dat", falloff_dat([s ** -(1 + 0.1 * i) for s in range(2, 120)])))
        bias = self.profiles(names, lambda i: ("Skewmap.dat", skewmap_dat([0.1 * i] * 50)))
        for bin_size, unit in ((None, "separation (beads)"), (5000, "genomic distance (bp)")):
            with self.subTest(bin_size=bin_size):
                fig, curves = pp.build_figure(separation, bias, bin_size=bin_size)
                top, slope, tracks = self.panels(fig)
                self.assertEqual(slope[0].get_xlabel(), unit)
                lines = self.sample_lines(top[0])
                self.assertEqual([line.get_label() for line in lines], names)
                self.assertEqual(len({line.get_color() for line in lines}), 5)
                self.assertEqual(len(self.sample_lines(slope[0])), 5)
                self.assertEqual(len(tracks), 5)
                # Separation 1, the fixed first line, is never drawn from a .dat file.
                self.assertEqual(lines[0].get_xdata()[0], 2 * (bin_size or 1))
                self.assertEqual(tracks[-1].get_xlabel(),
                                 "position (bp)" if bin_size else "bead index")
                notes = " ".join(t.get_text() for t in fig.texts)
                self.assertIn("unweighted means", notes)

    def test_raw_curve_and_notes(self):
        means = [0.5, math.nan, 0.25, 0.0, 0.125]
        separation = self.profiles(["wt"], lambda i: ("Falloff.dat", falloff_dat(means)))
        bias = self.profiles(["wt"], lambda i: ("Skewmap.dat", "2 0.5\n3 NaN\n4 -0.5\n"))
        fig, curves = pp.build_figure(separation, bias, raw=True)
        top, slope, tracks = self.panels(fig)
        raw = self.sample_lines(top[0])[0]
        self.assertEqual(list(raw.get_xdata()), [2, 4, 6])
        self.assertIn("every separation", top[0].get_title())
        # The slope stays that of the log-binned curve, which has more points than 1 here.
        self.assertEqual(len(self.sample_lines(slope[0])[0].get_xdata()), len(curves[0].bins))
        notes = " ".join(t.get_text() for t in fig.texts)
        self.assertIn("wt: 1 separation NaN or empty, 1 raw point not positive", notes)
        self.assertIn("wt: 1 bias value NaN or empty", notes)

    def test_one_kind_only(self):
        separation = self.profiles(["wt"], lambda i: ("Falloff.dat", falloff_dat([0.5, 0.25])))
        fig, _ = pp.build_figure(separation, [])
        self.assertEqual([len(p) for p in self.panels(fig)], [1, 1, 0])
        bias = self.profiles(["wt", "ko"], lambda i: ("Skewmap.dat", "2 0.5\n3 0.25\n"))
        fig, _ = pp.build_figure([], bias)
        self.assertEqual([len(p) for p in self.panels(fig)], [0, 0, 2])


@needs_matplotlib
class CommandTest(unittest.TestCase):
    """plot_profiles as run from the command line: files, statuses, messages."""

    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.folder.cleanup)
        self.wt_skew = self.scratch.write("wt/Skewmap.dat", skewmap_dat([0.5, -0.25, 0.125]))
        self.wt_fall = self.scratch.write("wt/Falloff.dat", falloff_dat([0.5, 0.3, 0.2, 0.1]))
        self.ko_fall = self.scratch.write(
            "ko/Falloff.tsv", falloff_table([(2, 10, 4.0), (3, 10, 2.0), (12, 5, 0.5)]))

    def test_the_call_of_one_sample(self):
        output = self.scratch.path("profiles.png")
        status, out, err = run_main([self.wt_skew, self.wt_fall, "--nres", "5", "-o", output])
        self.assertEqual((status, err), (0, ""))
        with open(output, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_formats(self):
        # -o's suffix, else --format, else PNG; the picture starts with its format's signature.
        cases = [("p.svg", [], b"<?xml"), ("p.pdf", [], b"%PDF"), ("p.png", [], b"\x89PNG"),
                 ("p.out", [], b"\x89PNG"), ("p.out", ["--format", "svg"], b"<?xml"),
                 ("p.png", ["--format", "pdf"], b"%PDF")]
        for name, options, signature in cases:
            with self.subTest(name=name, options=options):
                output = self.scratch.path(name)
                status, _, err = run_main([self.wt_skew, "-o", output] + options)
                self.assertEqual((status, err), (0, ""))
                with open(output, "rb") as f:
                    self.assertEqual(f.read(len(signature)), signature)
                os.remove(output)

    def test_table_of_the_log_binned_curves(self):
        table = self.scratch.path("curves.tsv")
        status, _, err = run_main([self.ko_fall, self.wt_fall, "--labels", "ko,wt",
                                   "--bins-per-decade", "2", "--table", table,
                                   "-o", self.scratch.path("c.png")])
        self.assertEqual((status, err), (0, ""))
        with open(table) as f:
            rows = [line.rstrip("\n").split("\t") for line in f]
        self.assertEqual(rows[0], ["sample", "bin", "distance_beads", "separations", "pairs",
                                   "mean", "slope"])
        # ko: bin 0 holds separations 2 and 3 (20 pairs, 6 / 20), bin 2 separation 12.
        # wt, a .dat: bin 0 holds 2 and 3 (0.4), bin 1 holds 4 and 5 (0.15); no pairs.
        slope_ko = (math.log(0.1) - math.log(0.3)) / (math.log(12) - math.log(2.5))
        slope_wt = (math.log(0.15) - math.log(0.4)) / (math.log(4.5) - math.log(2.5))
        want = [["ko", "0", "2.5", "2", "20", "0.3", slope_ko],
                ["ko", "2", "12", "1", "5", "0.1", slope_ko],
                ["wt", "0", "2.5", "2", "", "0.4", slope_wt],
                ["wt", "1", "4.5", "2", "", "0.15", slope_wt]]
        self.assertEqual(len(rows), 1 + len(want))
        for row, expected in zip(rows[1:], want):
            self.assertEqual(row[:4] + [row[4]], expected[:5])
            self.assertAlmostEqual(float(row[5]), float(expected[5]))
            self.assertAlmostEqual(float(row[6]), expected[6])
        # The same table on standard output, distances in bp with --bin-size.
        status, out, _ = run_main([self.wt_fall, "--bin-size", "1000", "--bins-per-decade", "2",
                                   "--table", "-", "-o", self.scratch.path("c.png")])
        self.assertEqual(status, 0)
        self.assertEqual(out.splitlines()[0].split("\t")[2], "distance_bp")
        self.assertEqual(out.splitlines()[1].split("\t")[:3], ["wt", "6", "2500"])

    def test_failures(self):
        nan_only = self.scratch.write("nan/Falloff.dat", falloff_dat([math.nan] * 3))
        bp_table = self.scratch.write("bp/Falloff.tsv", falloff_table([(2, 1, 1.0)], 1000))
        missing_folder = os.path.join(self.scratch.root, "no", "such", "out.png")
        cases = [
            ("a NaN-only sample among others", [self.wt_fall, nan_only, self.ko_fall],
             nan_only + ": no plottable line"),
            ("a missing file", [self.wt_fall, self.scratch.path("gone.dat")],
             "gone.dat: No such file or directory"),
            ("fewer labels than samples", [self.wt_fall, self.ko_fall, "--labels", "wt"],
             "2 separation profiles but 1 names in --labels"),
            ("base pairs and beads mixed", [bp_table, self.wt_fall],
             "is in base pairs but " + self.wt_fall + " is in beads: give --bin-size BP"),
            ("--nres of the wrong count", [self.wt_skew, "--nres", "5,6"],
             "--nres gives 2 bead counts for 1 bias profiles"),
            ("an unwritable table", [self.wt_fall, "--table", missing_folder],
             "out.png: No such file or directory"),
        ]
        for name, argv, message in cases:
            with self.subTest(name):
                output = self.scratch.path("bad.png")
                status, _, err = run_main(argv + ["-o", output])
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertTrue(err.startswith(pp.PROG + ": "))
                self.assertFalse(os.path.exists(output))
        status, _, err = run_main([self.wt_fall, "-o", missing_folder])
        self.assertEqual(status, 2)
        self.assertIn("out.png", err)
        status, _, err = run_main([self.wt_fall, "--bins-per-decade", "0"])
        self.assertEqual(status, 2)
        self.assertIn("--bins-per-decade must be 1 or more", err)

    def test_labels_from_folders(self):
        fig_path = self.scratch.path("c.png")
        table = self.scratch.path("t.tsv")
        twin = self.scratch.write("other/wt/Falloff.dat", falloff_dat([0.5, 0.3]))
        status, _, _ = run_main([self.wt_fall, self.ko_fall, twin, "--table", table,
                                 "-o", fig_path])
        self.assertEqual(status, 0)
        with open(table) as f:
            samples = sorted({line.split("\t")[0] for line in f.readlines()[1:]})
        # Two folders named wt: each is named by its folder's path.
        self.assertEqual(samples, sorted(["ko", os.path.join(self.scratch.root, "wt"),
                                          os.path.join(self.scratch.root, "other", "wt")]))

    def test_status_3_without_matplotlib(self):
        # matplotlib hidden from the helper: None in sys.modules makes its import fail.
        code = ("import sys, runpy; sys.modules['matplotlib'] = None; "
                f"sys.argv = ['plot_profiles', {self.wt_fall!r}, '-o', 'x.png']; "
                f"runpy.run_path({SCRIPT!r}, run_name='__main__')")
        result = subprocess.run([sys.executable, "-c", code], cwd=self.scratch.root,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 3)
        self.assertIn("matplotlib is not installed", result.stderr)
        self.assertFalse(os.path.exists(self.scratch.path("x.png")))


if __name__ == "__main__":
    unittest.main()
