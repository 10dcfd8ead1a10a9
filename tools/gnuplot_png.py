"""Runs gnuplot on a script that draws one PNG."""

import shutil
import subprocess

INSTALL_HINT = "install it with: apt-get install gnuplot-nox"


class PlotError(RuntimeError):
    """gnuplot is missing or failed."""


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


def render(script):
    """Runs gnuplot on script; raises PlotError when it is missing or fails."""
    result = subprocess.run([require_gnuplot()], input=script.encode(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    if result.returncode != 0:
        detail = result.stderr.decode(errors="replace").strip()
        raise PlotError(f"gnuplot failed (status {result.returncode}): {detail}")


def png_header(width, height, output):
    """Script lines that send the plot to a PNG file of the given size."""
    return (f"set terminal pngcairo size {width},{height} noenhanced font 'sans,10'\n"
            f"set output {quote(output)}\n")
