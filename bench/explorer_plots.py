#!/usr/bin/python3
"""The explorer's hand-drawn canvas plots against Chart.js, in headless Chromium.

    bench/explorer_plots.py [--chart /usr/share/javascript/chart.js/chart.min.js]

Draws the same 1001-point line (a trajectory's size) on a 600 x 300 canvas
with axes, as the page redraws it at a slider move: with web/explorer/plot.js
and with Chart.js (Debian's libjs-chart.js, update without animation), in
alternating rounds, and reports the median time per redraw of each (one
pixel read back after each redraw, so that both have drawn).
"""

import argparse
import os
import shutil
import statistics
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<canvas id="a" style="width:600px;height:300px;display:block"></canvas>
<canvas id="b" width="600" height="300" style="width:600px;height:300px;display:block"></canvas>
<script src="plot.js"></script><script src="chart.min.js"></script>
<script>
var n = 1001, xs = new Float64Array(n), ys = new Float64Array(n), shift = 0;
function data() {
  shift += 0.001;
  for (var i = 0; i < n; ++i) { xs[i] = i / 10; ys[i] = 1.7 - 1.6 * Math.exp(-(i / 10) * (0.05 + shift)); }
}
var plot = new Plot(document.getElementById("a"), { xLabel: "t", yLabel: "x" });
function drawCanvas() {
  data();
  plot.clear(); plot.setRange(0, 100, 0, 2); plot.axes();
  plot.line(xs, ys, { color: "#1f5fa8", width: 2 });
  plot.context.getImageData(0, 0, 1, 1);
}
var chart = new Chart(document.getElementById("b"), {
  type: "line",
  data: { datasets: [{ data: [], borderColor: "#1f5fa8", borderWidth: 2, pointRadius: 0 }] },
  options: { animation: false, responsive: false, parsing: false, normalized: true,
             plugins: { legend: { display: false } },
             scales: { x: { type: "linear", min: 0, max: 100 }, y: { min: 0, max: 2 } } }
});
function drawChart() {
  data();
  var points = new Array(n);
  for (var i = 0; i < n; ++i) points[i] = { x: xs[i], y: ys[i] };
  chart.data.datasets[0].data = points;
  chart.update("none");
  document.getElementById("b").getContext("2d").getImageData(0, 0, 1, 1);
}
function time(draw, count) {
  var started = performance.now();
  for (var i = 0; i < count; ++i) draw();
  return (performance.now() - started) / count;
}
</script></body></html>"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--chart", default="/usr/share/javascript/chart.js/chart.min.js")
    parser.add_argument("--rounds", type=int, default=7)
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="explorer-plots-")
    here = os.path.dirname(os.path.abspath(__file__))
    shutil.copy(os.path.join(here, "..", "web", "explorer", "plot.js"), folder)
    shutil.copy(options.chart, os.path.join(folder, "chart.min.js"))
    with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as stream:
        stream.write(PAGE)
    chrome = webdriver.ChromeOptions()
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--user-data-dir=" + os.path.join(folder, "profile")):
        chrome.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=chrome)
    try:
        driver.get("file://" + os.path.join(folder, "index.html"))
        driver.execute_script("time(drawCanvas, 20); time(drawChart, 20)")
        canvas, chart = [], []
        for _ in range(options.rounds):
            canvas.append(driver.execute_script("return time(drawCanvas, 50)"))
            chart.append(driver.execute_script("return time(drawChart, 50)"))
    finally:
        driver.quit()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"1001-point line with axes, median of {options.rounds} rounds of 50 redraws:")
    print(f"  hand-drawn canvas (plot.js): {statistics.median(canvas):.2f} ms  rounds: "
          + " ".join(f"{v:.2f}" for v in canvas))
    print(f"  Chart.js {os.path.basename(options.chart)}: {statistics.median(chart):.2f} ms  rounds: "
          + " ".join(f"{v:.2f}" for v in chart))
    print(f"  Chart.js / canvas: {statistics.median(chart) / statistics.median(canvas):.2f}")
    print(f"  sizes: plot.js {os.path.getsize(os.path.join(here, '..', 'web', 'explorer', 'plot.js'))} bytes, "
          f"Chart.js {os.path.getsize(options.chart)} bytes")


if __name__ == "__main__":
    main()
