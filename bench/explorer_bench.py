#!/usr/bin/python3
"""Figures of the explorer page in headless Chromium.

    bench/explorer_bench.py --prefix INSTALLED --library build/libbistable_switch.so

INSTALLED is a prefix where the WebAssembly tree was installed
(share/bistable-switch/explorer, bin/bistable-switch-explorer). Reports:
- a slider move (by the keyboard) to the redrawn phase line, trajectory and
  map cursor: the handler's time and the time to the next frame, and the
  deferred hysteresis and noise panels;
- the map's 19,200 cells of steady states (in slices), and its longest slice;
- an ensemble of 10^4 exact runs (r = 0.45, s = 0.03, Omega = 8 to T = 1000) in
  slices, its longest slice and the longest gap between frames meanwhile,
  against the native library on one thread for the same runs, alternately;
- the page's size, each file and all of them compressed with gzip -9.
"""

import argparse
import ctypes
import gzip
import os
import statistics
import sys
import time


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    parser.add_argument("--moves", type=int, default=40, help="keyboard moves per slider")
    parser.add_argument("--rounds", type=int, default=3, help="alternating rounds of the ensemble")
    options = parser.parse_args()
    os.environ.update(EXPLORER_PREFIX=os.path.abspath(options.prefix), BISTABLE_SWITCH_LIBRARY=options.library,
                      EXPLORER_CHROMIUM=options.chromium, EXPLORER_CHROMEDRIVER=options.chromedriver)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "explorer"))
    import test_explorer as page
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait

    print(f"load average at start: {os.getloadavg()[0]:.1f} (on {os.cpu_count()} CPUs)")
    total_raw = total_gzip = 0
    for name in sorted(os.listdir(page.PAGE_DIR)):
        with open(os.path.join(page.PAGE_DIR, name), "rb") as stream:
            data = stream.read()
        packed = len(gzip.compress(data, 9))
        total_raw += len(data)
        total_gzip += packed
        print(f"  {name:20} {len(data):8} bytes, {packed:7} gzip -9")
    print(f"  {'the page':20} {total_raw:8} bytes, {total_gzip:7} gzip -9")

    server, address = page.start_server()
    driver = page.start_browser()
    try:
        def settle():
            WebDriverWait(driver, 600, poll_frequency=0.02).until(lambda d: d.execute_script(
                "return !!(window.explorer && window.explorer.ready && !window.explorer.busy())"))

        driver.get(address + "#r=0.45&s=0.03&x0=0&omega=8&T=1000&runs=10000&seed=1")
        settle()
        # Slider moves: each key press waits for the page to be done.
        for key, keys in (("s", (Keys.ARROW_RIGHT, Keys.ARROW_LEFT)), ("x0", (Keys.ARROW_RIGHT, Keys.ARROW_LEFT)),
                          ("r", (Keys.ARROW_RIGHT, Keys.ARROW_LEFT))):
            slider = driver.find_element("id", key + "-slider")
            driver.execute_script("window.explorer.timings.moves.length = 0")
            for i in range(options.moves):
                slider.send_keys(keys[i % 2])
                settle()
            moves = driver.execute_script("return window.explorer.timings.moves")
            handler = [m["compute"] for m in moves]
            frame = [m["frame"] for m in moves if m["frame"] is not None]
            later = [m["later"] for m in moves if m["later"] is not None]
            line = (f"slider {key:2}: {len(moves)} moves; phase line, trajectory and map cursor drawn in "
                    f"median {statistics.median(handler):.1f} ms (90 % {percentile(handler, 0.9):.1f}); "
                    f"event to next frame median {statistics.median(frame):.1f} ms (90 % {percentile(frame, 0.9):.1f})")
            if later:
                line += (f"; then hysteresis and noise median {statistics.median(later):.1f} ms "
                         f"(90 % {percentile(later, 0.9):.1f})")
            print(line)

        maps = []
        for _ in range(3):
            driver.execute_script("return window.explorer.redrawMap()")
            maps.append(driver.execute_script("return window.explorer.timings.map"))
        print("map of 19,200 cells: " + ", ".join(f"{m['ms']:.0f} ms (longest slice {m['longestSlice']:.0f})"
                                                  for m in maps))

        # The ensemble, against the native library on one thread, alternately.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
        from bistable_switch import _engine
        lib = _engine.library()
        D, LL = ctypes.c_double, ctypes.c_longlong
        out = (LL * 10000)()
        for round_ in range(options.rounds):
            started = time.perf_counter()
            lib.bswitch_ssa(1, (D * 1)(0.45), (D * 1)(0.03), (D * 1)(8.0), (LL * 1)(0), 1, (D * 1)(1000.0), 10000,
                            1, 0, out, None, 1)
            native = (time.perf_counter() - started) * 1000
            result = driver.execute_script("""
                var gaps = [], last = performance.now(), going = true;
                function frame(now) { gaps.push(now - last); last = now; if (going) requestAnimationFrame(frame); }
                requestAnimationFrame(frame);
                return window.explorer.runEnsemble().then(function () {
                  going = false;
                  var e = window.explorer.timings.ensembles;
                  return [e[e.length - 1], Math.max.apply(null, gaps), gaps.length];
                });""")
            ensemble, gap, frames = result
            print(f"ensemble of 10^4 runs, round {round_ + 1}: page {ensemble['ms']:.0f} ms (longest slice "
                  f"{ensemble['longestSlice']:.1f} ms, {frames} frames, longest gap between frames {gap:.0f} ms); "
                  f"native library, 1 thread: {native:.0f} ms; ratio {ensemble['ms'] / native:.2f}")
    finally:
        page.stop_browser(driver)
        page.stop_server(server)
    print(f"load average at end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
