"""Reads trajecto.dat as bistable-switch writes it, and the output of
bistable-switch-sweep: records of its .npy file, rows of its CSV.

The file is five comment records led by " #" and then one 28-character row per
point: it in columns 1-6, t in 8-15, x in 17-28. Records end with CR LF. The
x field is 0.dddddd followed by an exponent part ("E+00" up to |e| = 99, then
a sign and three digits with no letter, as in 0.100000+101), a minus sign in
place of the leading 0 for negative values, or Infinity, -Infinity, NaN. The
s and r header fields are 24 characters in fixed form (0.100000000000000) or
exponent form (0.000000000000000E+000).
"""

import ast
import math
import re
import struct
from dataclasses import dataclass, field

ROW_LENGTH = 28

_X_FIELD = re.compile(r"(-|0)\.(\d{6})(?:E([+-]\d{2})|([+-]\d{3}))")
_HEADER_NUMBER = re.compile(r"-?\d+\.\d*(?:E[+-]\d{3})?")
_PARAMETER_RECORD = re.compile(r" # s=   (.{24})  r= (.{24})")
_WORDS = {"Infinity": math.inf, "-Infinity": -math.inf, "NaN": math.nan}


class TrajectoryFormatError(ValueError):
    """A record that the program would not have written."""


@dataclass
class Row:
    it: int
    t: float
    x: float


@dataclass
class Trajectory:
    s: float = math.nan
    r: float = math.nan
    has_parameters: bool = False
    rows: list = field(default_factory=list)
    source: str = ""  # where it was read: a file, or a record of one


@dataclass
class EndState:
    """One row of the sweep's CSV: the triple and x at t = 100."""
    r: float
    s: float
    x0: float
    x_end: float
    branch: str
    source: str = ""


def parse_x_field(text):
    """Value of a 12-character x field of a row."""
    body = text.lstrip(" ")
    match = _X_FIELD.fullmatch(body)
    if len(text) != 12 or (match is None and body not in _WORDS):
        raise TrajectoryFormatError(f"not an x field: {text!r}")
    if match is None:
        return _WORDS[body]
    sign, digits, short_exponent, long_exponent = match.groups()
    exponent = short_exponent if short_exponent is not None else long_exponent
    value = float(f"0.{digits}e{exponent}")
    return -value if sign == "-" else value


def parse_header_number(text):
    """Value of a 24-character number field of a header record."""
    body = text.strip(" ")
    number = _HEADER_NUMBER.fullmatch(body) is not None
    if len(text) != 24 or not (number or body in _WORDS):
        raise TrajectoryFormatError(f"not a header number field: {text!r}")
    return float(body) if number else _WORDS[body]


def parse_row(record):
    """(it, t, x) of one 28-character row."""
    if len(record) != ROW_LENGTH or record[6] != " " or record[15] != " ":
        raise TrajectoryFormatError(f"not a {ROW_LENGTH}-character row: {record!r}")
    try:
        it = int(record[0:6])
        t = float(record[7:15])
    except ValueError:
        raise TrajectoryFormatError(f"bad it or t field: {record!r}") from None
    return Row(it, t, parse_x_field(record[16:28]))


def parse_trajectory(data):
    """Trajectory held in the bytes of a trajecto.dat."""
    trajectory = Trajectory()
    text = data.decode("latin-1")
    records = text.split("\n")
    if records and records[-1] == "":
        records.pop()
    for number, record in enumerate(records, start=1):
        record = record.rstrip("\r")
        try:
            if record.startswith(" #"):
                _read_comment(trajectory, record)
            elif record.strip(" "):
                trajectory.rows.append(parse_row(record))
        except TrajectoryFormatError as error:
            raise TrajectoryFormatError(f"record {number}: {error}") from None
    return trajectory


def read_trajectory(path):
    """Trajectory held in the file at path."""
    with open(path, "rb") as stream:
        return parse_trajectory(stream.read())


def format_parameter(value):
    """Short text of s or r for titles and tables."""
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Infinity" if value > 0 else "-Infinity"
    return format(value, ".15g")


def _read_comment(trajectory, record):
    match = _PARAMETER_RECORD.fullmatch(record)
    if match is not None:
        trajectory.s = parse_header_number(match.group(1))
        trajectory.r = parse_header_number(match.group(2))
        trajectory.has_parameters = True


# ---------------------------------------------------------------------------
# bistable-switch-sweep's output.

SWEEP_CSV_HEADER = "r,s,x0,x_end,dxdt_end,settled,nearest_stable,branch"
_NPY_MAGIC = b"\x93NUMPY"
_NPY_FIELDS = [("r", "<f8"), ("s", "<f8"), ("x0", "<f8")]
_BRANCHES = ("low", "high", "only", "none")
MAX_SELECTED_ROWS = 10_000_000


def kind_of(path):
    """"npy" or "csv" for the sweep's output, "trajectory" for anything else."""
    with open(path, "rb") as stream:
        head = stream.read(len(SWEEP_CSV_HEADER))
    if head.startswith(_NPY_MAGIC):
        return "npy"
    if head == SWEEP_CSV_HEADER.encode() or path.endswith(".csv"):
        return "csv"
    return "trajectory"


def _npy_header(stream):
    """(records, offset of the first, record layout) of a sweep's .npy file open at its
    start. x holds 1001 points, or as many as --steps asked for."""
    lead = stream.read(10)
    if len(lead) < 10 or not lead.startswith(_NPY_MAGIC):
        raise TrajectoryFormatError("not a .npy file")
    major = lead[6]
    if major == 1:
        length, offset = int.from_bytes(lead[8:10], "little"), 10
    elif major in (2, 3):
        lead += stream.read(2)
        length, offset = int.from_bytes(lead[8:12], "little"), 12
    else:
        raise TrajectoryFormatError(f".npy format version {major} is not known")
    text = stream.read(length).decode("latin-1")
    try:
        header = ast.literal_eval(text)
    except (ValueError, SyntaxError):
        raise TrajectoryFormatError("unreadable .npy header") from None
    descr = header.get("descr") if isinstance(header, dict) else None
    points = descr[3][2] if isinstance(descr, list) and len(descr) == 4 and len(descr[3]) == 3 else None
    if (descr is None or descr[:3] != _NPY_FIELDS or descr[3][:2] != ("x", "<f8")
            or not isinstance(points, tuple) or len(points) != 1 or points[0] < 1
            or header.get("fortran_order") is not False or not isinstance(header.get("shape"), tuple)
            or len(header["shape"]) != 1):
        raise TrajectoryFormatError(
            f"not trajectories of bistable-switch-sweep (records r, s, x0, x): {text.strip()}")
    return header["shape"][0], offset + length, struct.Struct(f"<{3 + points[0]}d")


def _records_present(stream):
    """(records the file holds, offset of the first): a first shard alone holds
    fewer records than its header describes."""
    records, offset, layout = _npy_header(stream)
    stream.seek(0, 2)
    return min(records, max(0, stream.tell() - offset) // layout.size), offset, layout


def sweep_record_count(path):
    """The number of records a sweep's .npy file holds."""
    with open(path, "rb") as stream:
        return _records_present(stream)[0]


def read_sweep_records(path, rows=None):
    """Trajectories of records rows (all when None) of a sweep's .npy file. A
    shard after the first holds records without a header: join it to the first
    (cat) to read it."""
    trajectories = []
    with open(path, "rb") as stream:
        present, offset, layout = _records_present(stream)
        for row in range(present) if rows is None else rows:
            if not 0 <= row < present:
                raise TrajectoryFormatError(f"no record {row}: the file holds {present}")
            stream.seek(offset + row * layout.size)
            values = layout.unpack(stream.read(layout.size))
            trajectory = Trajectory(s=values[1], r=values[0], has_parameters=True,
                                    source=f"{path} record {row}")
            trajectory.rows = [Row(it, it / 10, x) for it, x in enumerate(values[3:])]
            trajectories.append(trajectory)
    return trajectories


def parse_end_states(text, source="", rows=None):
    """End states of rows rows (all when None) of the sweep's CSV text; the
    header line is left out of the count."""
    lines = text.splitlines()
    # Later columns (settle_time, unstable) follow the branch.
    first = 1 if lines and lines[0].startswith(SWEEP_CSV_HEADER) else 0
    count = len(lines) - first
    states = []
    for row in range(count) if rows is None else rows:
        if not 0 <= row < count:
            raise TrajectoryFormatError(f"no row {row}: the file holds {count}")
        fields = lines[first + row].split(",")
        try:
            if not 8 <= len(fields) <= 10 or fields[7] not in _BRANCHES:
                raise ValueError
            r, s, x0, x_end = (float(f) for f in fields[:4])
        except ValueError:
            raise TrajectoryFormatError(
                f"line {first + row + 1}: not a row of bistable-switch-sweep's CSV: "
                f"{lines[first + row][:80]!r}") from None
        states.append(EndState(r, s, x0, x_end, fields[7], f"{source} row {row}"))
    return states


def read_end_states(path, rows=None):
    """End states of rows rows (all when None) of the sweep's CSV file at path."""
    with open(path, encoding="ascii", errors="replace") as stream:
        return parse_end_states(stream.read(), path, rows)


def parse_rows(text):
    """Row numbers from "5", "0,3,7", "10-19" or a mix such as "0-4,9", in order."""
    rows = []
    for part in text.split(","):
        first, dash, last = part.partition("-")
        if not first.isdigit() or (dash and not last.isdigit()):
            raise ValueError(f"not a row or a range of rows: {part!r}")
        first_row, last_row = int(first), int(last) if dash else int(first)
        if last_row < first_row:
            raise ValueError(f"a range of rows must not fall: {part!r}")
        if len(rows) + last_row - first_row >= MAX_SELECTED_ROWS:
            raise ValueError(f"more than {MAX_SELECTED_ROWS} rows")
        rows.extend(range(first_row, last_row + 1))
    return rows
