"""Runs gnuplot on a script that draws one figure: PNG, SVG or PDF by the output's suffix.

Text, lines and points scale with the figure: the sizes that suit 800 by 500
pixels are multiplied by the smaller of the two ratios to that size. A PDF
is the same figure at 100 pixels to the inch.
"""

import contextlib
import os
import shutil
import subprocess
import tempfile

INSTALL_HINT = "install it with: apt-get install gnuplot-nox"
# gnuplot terminal for each suffix (any case).
TERMINALS = {".png": "pngcairo", ".svg": "svg", ".pdf": "pdfcairo"}
SUFFIXES = ", ".join(TERMINALS)
BASE_WIDTH, BASE_HEIGHT = 800, 500
BASE_FONT_POINTS = 10.0
MIN_FONT_POINTS = 6.0
MIN_SIZE = 16
PDF_PIXELS_PER_INCH = 100
SCRIPT_FILE = "figure.gp"
# Legends go below the plot, where they cover no data, a line clear of the axis label.
KEY_BELOW = "set key below height 1\n"


class PlotError(RuntimeError):
    """gnuplot is missing or failed."""


def output_format_error(path):
    """None when path ends in a suffix the tools can draw, else the message why not."""
    suffix = os.path.splitext(path)[1]
    if suffix.lower() in TERMINALS:
        return None
    shown = f"'{suffix}'" if suffix else "no suffix"
    return f"cannot tell the figure format of {path} ({shown}): name it with {SUFFIXES}"


def check_figure_arguments(parser, output, width, height):
    """Stops with a usage error for an output without a known suffix or a tiny size."""
    message = output_format_error(output)
    if message:
        parser.error(message)
    if width < MIN_SIZE or height < MIN_SIZE:
        parser.error(f"the figure must be at least {MIN_SIZE} by {MIN_SIZE} pixels")


def add_figure_arguments(parser, output, width=BASE_WIDTH, height=BASE_HEIGHT,
                         png_alias=False):
    """-o/--output (also --png, the older name, with png_alias), --width and --height."""
    names = ("-o", "--output", "--png") if png_alias else ("-o", "--output")
    parser.add_argument(*names, dest="output", default=output,
                        help=f"figure to write; {SUFFIXES} by its suffix ({output})")
    parser.add_argument("--width", type=int, default=width,
                        help=f"figure width in pixels; a PDF has 100 to the inch ({width})")
    parser.add_argument("--height", type=int, default=height,
                        help=f"figure height in pixels ({height})")


def quote(text):
    """text as a gnuplot single-quoted string."""
    return "'" + text.replace("'", "''") + "'"


def datablock(name, rows):
    """A named inline data block; a row of None breaks the line there."""
    lines = [f"${name} << EOD"]
    for row in rows:
        lines.append("" if row is None else " ".join(repr(v) for v in row))
    lines.append("EOD")
    return "\n".join(lines) + "\n"


def require_gnuplot():
    """Path of gnuplot; raises PlotError when it is not installed."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        raise PlotError(f"gnuplot not found; {INSTALL_HINT}")
    return gnuplot


def render(script, files=None):
    """Runs gnuplot on script; raises PlotError when it is missing or fails."""
    with rendering(script, files):
        pass


@contextlib.contextmanager
def rendering(script, files=None):
    """Runs gnuplot on script while the body of the with statement runs, in a temporary
    folder that holds files {name: bytes}, and waits for it at the end; raises PlotError
    when it is missing or fails."""
    gnuplot = require_gnuplot()
    with tempfile.TemporaryDirectory(prefix="bistable-switch-plot-") as directory:
        for name, data in {**(files or {}), SCRIPT_FILE: script.encode()}.items():
            with open(os.path.join(directory, name), "wb") as stream:
                stream.write(data)
        process = subprocess.Popen([gnuplot, SCRIPT_FILE], cwd=directory,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            yield
        finally:
            _, errors = process.communicate()
    if process.returncode != 0:
        detail = errors.decode(errors="replace").strip()
        raise PlotError(f"gnuplot failed (status {process.returncode}): {detail}")


def scale(width, height):
    """How much larger than 800 by 500 pixels the figure is, by its tighter side."""
    return min(width / BASE_WIDTH, height / BASE_HEIGHT)


def header(width, height, output):
    """Script lines that send the plot to output, in the format its suffix names."""
    terminal = TERMINALS[os.path.splitext(output)[1].lower()]
    factor = scale(width, height)
    font = max(MIN_FONT_POINTS, round(BASE_FONT_POINTS * factor, 1))
    if terminal == "pdfcairo":
        size = f"{width / PDF_PIXELS_PER_INCH!r}in,{height / PDF_PIXELS_PER_INCH!r}in"
    else:
        size = f"{width},{height}"
    extra = " background '#ffffff'" if terminal == "svg" else ""
    return (f"set terminal {terminal} size {size} noenhanced font 'sans,{font:g}' "
            f"linewidth {max(factor, 0.5):.3g}{extra}\n"
            f"set output {quote(os.path.abspath(output))}\n")


def point_size(size, width, height):
    """A point size that suits 800 by 500 pixels, for a figure of width by height."""
    return round(size * max(scale(width, height), 0.5), 3)
