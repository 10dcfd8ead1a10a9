"""Reads trajecto.dat as bistable-switch writes it.

The file is five comment records led by " #" and then one 28-character row per
point: it in columns 1-6, t in 8-15, x in 17-28. Records end with CR LF. The
x field is 0.dddddd followed by an exponent part ("E+00" up to |e| = 99, then
a sign and three digits with no letter, as in 0.100000+101), a minus sign in
place of the leading 0 for negative values, or Infinity, -Infinity, NaN. The
s and r header fields are 24 characters in fixed form (0.100000000000000) or
exponent form (0.000000000000000E+000).
"""

import math
import re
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
