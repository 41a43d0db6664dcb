"""Joins the per-chromosome tables of one sample into its genome-wide tables.

    genome_tables.py FALLOFF_OUT SKEWMAP_OUT CHROM1_DIR CHROM2_DIR ...

Each CHROM_DIR holds the chromosome's Falloff.tsv and Skewmap.tsv (the tools' --table).  The
genome-wide Falloff table has, per separation, the pairs listed and possible and the sums of every
chromosome added up, mean_listed the chromosomes' mean_listed averaged with their pairs_listed as
weights (sum over pairs_listed), and mean_possible their sum over their pairs_possible; a
separation that no chromosome reaches is left out.  The genome-wide Skewmap table lays the
chromosomes' tracks end to end in the order given: the beads (and start_bp) of each chromosome
follow those of the one before.  Exit status 0 when both are written, 2 when a table is missing,
unreadable or of another layout.
"""

import math
import os
import sys

FALLOFF_COLUMNS = ("separation", "distance_bp", "pairs_listed", "pairs_possible", "sum",
                   "mean_listed", "mean_possible")


class TableFault(Exception):
    pass


def read_table(path):
    """(header, rows) of a tab-separated table with one header line; rows as lists of text."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise TableFault(f"{path}: {getattr(e, 'strerror', None) or e}")
    if not lines:
        raise TableFault(f"{path}: empty, with no header line")
    header = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[1:] if line]
    for n, row in enumerate(rows, 2):
        if len(row) != len(header):
            raise TableFault(f"{path}:{n}: {len(row)} fields, the header has {len(header)}")
    return header, rows


def number(text):
    """A table's number; NaN for an empty field or nan."""
    return float(text) if text not in ("", "nan", "-nan") else math.nan


def text(value):
    """The shortest text of VALUE: whole numbers without a fraction, nan for NaN."""
    if math.isnan(value):
        return "nan"
    if value == int(value) and abs(value) < 2**53:
        return str(int(value))
    return repr(value)


def join_falloff(paths):
    """The lines of the genome-wide Falloff table of the per-chromosome tables PATHS."""
    totals = {}  # separation -> [distance_bp, pairs_listed, pairs_possible, sum, weighted means]
    columns = None
    for path in paths:
        header, rows = read_table(path)
        if columns is None:
            columns = [c for c in FALLOFF_COLUMNS if c in header]
        if [c for c in FALLOFF_COLUMNS if c in header] != columns or "separation" not in header:
            raise TableFault(f"{path}: the columns {', '.join(header)} are not those of the "
                             f"first table ({', '.join(columns)})")
        at = {c: header.index(c) for c in columns}
        for row in rows:
            s = int(row[at["separation"]])
            listed = number(row[at["pairs_listed"]])
            entry = totals.setdefault(s, [None, 0.0, 0.0, 0.0, 0.0])
            if "distance_bp" in at:
                entry[0] = row[at["distance_bp"]]
            mean = number(row[at["mean_listed"]])
            entry[1] += listed
            entry[2] += number(row[at["pairs_possible"]])
            total = number(row[at["sum"]])
            if listed > 0 and not math.isnan(mean):
                entry[3] += total
                entry[4] += mean * listed
    lines = ["\t".join(columns)]
    for s in sorted(totals):
        distance, listed, possible, total, weighted = totals[s]
        mean = weighted / listed if listed > 0 else math.nan
        mean_possible = total / possible if possible > 0 else math.nan
        values = {"separation": str(s), "distance_bp": distance, "pairs_listed": text(listed),
                  "pairs_possible": text(possible), "sum": text(total), "mean_listed": text(mean),
                  "mean_possible": text(mean_possible)}
        lines.append("\t".join(values[c] for c in columns))
    return lines


def join_skewmap(paths):
    """The lines of the genome-wide Skewmap table: the tracks of PATHS end to end."""
    lines, columns, bead_offset, bp_offset = [], None, 0, 0
    for path in paths:
        header, rows = read_table(path)
        if columns is None:
            columns = header
            lines.append("\t".join(header))
        if header != columns or "bead" not in header:
            raise TableFault(f"{path}: the columns {', '.join(header)} are not those of the "
                             f"first table ({', '.join(columns)})")
        bead, start = header.index("bead"), header.index("start_bp") if "start_bp" in header else None
        last_bead, last_start, step = 0, 0, 0
        for row in rows:
            last_bead = int(row[bead])
            row[bead] = str(last_bead + bead_offset)
            if start is not None:
                position = int(row[start])
                step = position - last_start if position > last_start else step
                last_start = position
                row[start] = str(position + bp_offset)
            lines.append("\t".join(row))
        bead_offset += last_bead
        bp_offset += last_start + step
    return lines


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    if len(argv) < 4:
        print("usage: genome_tables.py FALLOFF_OUT SKEWMAP_OUT CHROM_DIR...", file=sys.stderr)
        return 2
    folders = argv[3:]
    try:
        falloff = join_falloff([os.path.join(d, "Falloff.tsv") for d in folders])
        skewmap = join_skewmap([os.path.join(d, "Skewmap.tsv") for d in folders])
        write_lines(argv[1], falloff)
        write_lines(argv[2], skewmap)
    except TableFault as e:
        print(f"genome_tables.py: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"genome_tables.py: cannot write: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
