"""The explorer page in headless Chromium, driven by Selenium.

The page is the installed one (EXPLORER_PREFIX: share/bistable-switch/explorer
and bin/bistable-switch-explorer), loaded from the serve command and from a
file. Every value it shows carries its bits (data-bits); they are compared
with the native library's (BISTABLE_SWITCH_LIBRARY) for the same arguments.
EXPLORER_CHROMIUM and EXPLORER_CHROMEDRIVER name the browser and its driver;
screenshots go to EXPLORER_SCREENSHOTS.
"""

import ctypes
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

PREFIX = os.environ.get("EXPLORER_PREFIX", "")
PAGE_DIR = os.path.join(PREFIX, "share", "bistable-switch", "explorer")
SERVE = os.path.join(PREFIX, "bin", "bistable-switch-explorer")
SCREENSHOTS = os.environ.get("EXPLORER_SCREENSHOTS", tempfile.gettempdir())

# ---------------------------------------------------------------------------
# The native library, for the expected bits.

D, LL = ctypes.c_double, ctypes.c_longlong
lib = None


def setUpModule():
    """Loads the native library through the Python package, which declares its
    signatures (not at import: CMake lists the tests without it)."""
    global lib
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
    from bistable_switch import _engine
    lib = _engine.library()


def doubles(n):
    return (D * n)()


def ok(status):
    if status != 0:
        raise AssertionError(f"native call failed with status {status}")


def hex_of(value):
    """The bits of a double (a Python float), as the page writes them."""
    return "0x%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]


def hex_of_int(value):
    return "0x%016x" % (value & (2**64 - 1))


def native_values(state):
    """Every value the page shows for `state`, by its data-name: the bits."""
    r, s, x0, steps = state["r"], state["s"], state["x0"], int(state["steps"])
    values = {}
    x, kind, count = doubles(3), (ctypes.c_int * 3)(), ctypes.c_int()
    ok(lib.bswitch_steady_states(r, s, x, kind, ctypes.byref(count)))
    for j in range(count.value):
        values[f"state-{j}"] = hex_of(x[j])
    values["stable-count"] = sum(1 for j in range(count.value) if kind[j] == 1)
    t, path = doubles(steps + 1), doubles(steps + 1)
    ok(lib.bswitch_times(steps, t))
    ok(lib.bswitch_trajectory(r, s, x0, steps, path))
    values["t-end"], values["x-end"] = hex_of(t[steps]), hex_of(path[steps])
    x_end, rate, time = doubles(1), doubles(1), doubles(1)
    ok(lib.bswitch_settle(1, (D * 1)(r), (D * 1)(s), (D * 1)(x0), 10000, 1e-6, 1e-6, x_end, rate, time, 1))
    values["settle-x"] = hex_of(x_end[0])
    if time[0] == time[0]:
        values["settle-time"] = hex_of(time[0])
    cx, cr, cs = doubles(1), doubles(1), doubles(1)
    ok(lib.bswitch_cusp(cx, cr, cs))
    values["cusp-r"], values["cusp-s"] = hex_of(cr[0]), hex_of(cs[0])
    fx, fs, fcount = doubles(2), doubles(2), ctypes.c_int()
    ok(lib.bswitch_folds(r, fx, fs, ctypes.byref(fcount)))
    for f in range(fcount.value):
        values[f"hysteresis-fold-s-{f}"] = values[f"fold-s-{f}"] = hex_of(fs[f])
        values[f"hysteresis-fold-x-{f}"] = hex_of(fx[f])
    omega = state["omega"]
    if r > 0 and s > 0 and omega > 0:
        modes, mcount = (LL * 2)(), ctypes.c_size_t()
        ok(lib.bswitch_stationary_modes(r, s, omega, modes, 2, ctypes.byref(mcount)))
        for i in range(mcount.value):
            values[f"mode-{i}"] = hex_of_int(modes[i])
        if mcount.value == 2:
            up, down = doubles(1), doubles(1)
            ok(lib.bswitch_mean_first_passage(r, s, omega, modes[0], modes[1], up))
            ok(lib.bswitch_mean_first_passage(r, s, omega, modes[1], modes[0], down))
            values["passage-up"], values["passage-down"] = hex_of(up[0]), hex_of(down[0])
    return values


def native_ssa(state, n0, times, runs):
    """The molecule numbers of runs 0 .. runs - 1 at `times` (run-major)."""
    out = (LL * (runs * len(times)))()
    ok(lib.bswitch_ssa(1, (D * 1)(state["r"]), (D * 1)(state["s"]), (D * 1)(state["omega"]), (LL * 1)(n0),
                       len(times), (D * len(times))(*times), runs, int(state["seed"]), 0, out, None, 1))
    return list(out)


# ---------------------------------------------------------------------------
# The browser.

def start_browser(net_log=None):
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ["EXPLORER_CHROMIUM"]
    profile = tempfile.mkdtemp(prefix="explorer-profile-")
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--disable-default-apps", "--disable-extensions", "--no-default-browser-check",
                     "--disable-client-side-phishing-detection", "--disable-domain-reliability", "--no-pings",
                     # The browser's own services that a page's forms or a start-up call on.
                     "--disable-features=AutofillServerCommunication,OptimizationGuideModelDownloading,"
                     "OptimizationHintsFetching,OptimizationHints,MediaRouter,Translate,NetworkTimeServiceQuerying",
                     "--window-size=1300,2400", "--user-data-dir=" + profile):
        options.add_argument(argument)
    if net_log:
        options.add_argument("--log-net-log=" + net_log)
        options.add_argument("--net-log-capture-mode=Everything")
    driver = webdriver.Chrome(service=Service(os.environ["EXPLORER_CHROMEDRIVER"]), options=options)
    driver.set_script_timeout(300)
    driver.explorer_profile = profile
    return driver


def stop_browser(driver):
    try:
        driver.quit()
    finally:
        shutil.rmtree(driver.explorer_profile, ignore_errors=True)


def start_server():
    server = subprocess.Popen([SERVE, "--port", "0"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    address = server.stdout.readline().strip()
    if not address.startswith("http://127.0.0.1:"):
        server.kill()
        raise AssertionError(f"the serve command printed {address!r}")
    return server, address


def stop_server(server):
    server.terminate()
    server.wait(timeout=10)
    server.stdout.close()


def file_url():
    return "file://" + urllib.parse.quote(os.path.join(PAGE_DIR, "index.html"))


class PageTestCase(unittest.TestCase):
    """One browser for the class; helpers to load the page and read it."""

    driver = None

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            stop_browser(cls.driver)

    def load(self, url):
        self.driver.get("about:blank")
        self.driver.get(url)
        self.settle()
        self.assertIsNone(self.driver.execute_script("return window.explorer.error || null"))

    def settle(self):
        """Waits until the page has done every piece of work queued."""
        WebDriverWait(self.driver, 300, poll_frequency=0.05).until(lambda d: d.execute_script(
            "return !!(window.explorer && (window.explorer.error || (window.explorer.ready && !window.explorer.busy())))"))

    def state(self):
        return self.driver.execute_script("return window.explorer.state")

    def shown(self):
        """{data-name: (bits, text)} of every value shown."""
        rows = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('[data-name]'), e => [e.dataset.name, e.dataset.bits, e.textContent])")
        shown = {}
        for name, bits, text in rows:
            self.assertNotIn(name, shown, f"{name} shown twice")
            shown[name] = (bits, text)
        return shown

    def check_against_native(self, expect_stable=None):
        """Every shown value has the native library's bits, and every value
        the native library gives for the page's state is shown."""
        state = self.state()
        expected = native_values(state)
        stable = expected.pop("stable-count")
        shown = self.shown()
        self.assertEqual(set(shown), set(expected), f"values shown at {state}")
        for name, (bits, text) in shown.items():
            self.assertEqual(bits, expected[name], f"{name} at {state}")
            # The text is the value the bits hold, to the digits shown.
            value = struct.unpack("<d", struct.pack("<Q", int(bits, 16)))[0]
            if name.startswith("mode-"):
                self.assertEqual(int(text), int(bits, 16))
            else:
                self.assertAlmostEqual(float(text), value, delta=abs(value) * 1e-5, msg=name)
        readout = self.driver.find_element("id", "phase-readout")
        self.assertEqual(int(readout.get_attribute("data-stable-count")), stable)
        if expect_stable is not None:
            self.assertEqual(stable, expect_stable, f"stable states at {state}")
        # The parameters the engine was given are the ones the fields show.
        for key in ("r", "s", "x0", "omega"):
            field = self.driver.find_element("id", key + "-value")
            self.assertEqual(float(field.get_attribute("value")), state[key], key)
            self.assertEqual(field.get_attribute("data-bits"), hex_of(state[key]), key)
        return state

    def check_plotted_data(self):
        """The trajectory and the phase line as the CSV export gives them: the
        native library's values, every point."""
        state = self.state()
        steps = int(state["steps"])
        rows = [line.split(",") for line in self.driver.execute_script("return window.explorer.csv('trajectory')")
                .splitlines() if line and not line.startswith("#")]
        self.assertEqual(rows[0], ["t", "x"])
        t, path = doubles(steps + 1), doubles(steps + 1)
        ok(lib.bswitch_times(steps, t))
        ok(lib.bswitch_trajectory(state["r"], state["s"], state["x0"], steps, path))
        self.assertEqual(len(rows) - 1, steps + 1)
        for i, (ti, xi) in enumerate(rows[1:]):
            self.assertEqual((hex_of(float(ti)), hex_of(float(xi))), (hex_of(t[i]), hex_of(path[i])), f"point {i}")
        rows = [line.split(",") for line in self.driver.execute_script("return window.explorer.csv('phase')")
                .splitlines() if line and not line.startswith("#")]
        self.assertEqual(rows[0], ["x", "dxdt"])
        for x, rate in rows[1:]:
            self.assertEqual(hex_of(float(rate)), hex_of(lib.bswitch_rate(state["r"], state["s"], float(x))), x)

    def move_slider_by_keys(self, key, keys):
        slider = self.driver.find_element("id", key + "-slider")
        slider.send_keys(*keys)
        self.settle()
        return slider.get_attribute("value")

    def move_slider_by_script(self, key, value):
        self.driver.execute_script(
            "var e = document.getElementById(arguments[0] + '-slider'); e.value = arguments[1];"
            "e.dispatchEvent(new Event('input', {bubbles: true}));", key, value)
        self.settle()

    def controls(self):
        """Every element that takes the keyboard's focus, in document order."""
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('input, select, button, a[href], [tabindex]'))"
            ".filter(e => e.tabIndex >= 0 && !e.disabled && e.offsetParent !== null)")


class Served(PageTestCase):
    """The page from the serve command of the installed tree."""

    @classmethod
    def setUpClass(cls):
        cls.server, cls.address = start_server()
        cls.driver = start_browser()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        stop_server(cls.server)

    def test_sliders_by_keyboard_and_script_show_the_native_bits(self):
        self.load(self.address + "#r=0.45&s=0.03&x0=0")
        self.check_against_native(expect_stable=2)
        self.check_plotted_data()
        # The arrow keys move each slider by its step; the value the engine is
        # given is the decimal the slider shows, read as a double.
        moves = [("r", [Keys.ARROW_RIGHT] * 3, "0.453"), ("s", [Keys.ARROW_LEFT] * 2, "0.029"),
                 ("x0", [Keys.ARROW_RIGHT] * 5, "0.05"), ("omega", [Keys.ARROW_RIGHT], "9")]
        for key, keys, decimal in moves:
            self.assertEqual(self.move_slider_by_keys(key, keys), decimal)
            self.assertEqual(self.state()[key], float(decimal))
            self.check_against_native()
        self.check_plotted_data()
        for key, value in [("r", "0.6"), ("s", "0.0915"), ("x0", "2.5"), ("omega", "20")]:
            self.move_slider_by_script(key, value)
            self.assertEqual(self.state()[key], float(value))
            self.check_against_native()
        self.check_plotted_data()
        # A number typed into a field is taken as it is, off the slider's steps.
        field = self.driver.find_element("id", "r-value")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("0.61234567890123", Keys.TAB)
        self.settle()
        self.assertEqual(self.state()["r"], 0.61234567890123)
        self.check_against_native()

    def test_bistable_point_shows_two_stable_states_and_outside_one(self):
        cases = [("r=0.45&s=0.03", 2), ("r=0.45&s=0.1", 1), ("r=0.6&s=0.095", 2), ("r=0.7&s=0.1", 1),
                 ("r=0.45&s=0", 2)]
        for fragment, stable in cases:
            with self.subTest(fragment):
                self.load(self.address + "#" + fragment)
                self.check_against_native(expect_stable=stable)
                text = self.driver.find_element("id", "phase-readout").text
                self.assertEqual(text.count("(stable)"), stable)
        # On the map: a click at a point of the wedge moves the view there.
        self.load(self.address + "#r=0.3&s=0.1")
        canvas = self.driver.find_element("id", "map-canvas")
        point = self.driver.execute_script(
            "var p = window.explorer.mapPixel(0.45, 0.03); return [p.x, p.y]")
        size = canvas.size
        ActionChains(self.driver).move_to_element_with_offset(
            canvas, point[0] - size["width"] / 2, point[1] - size["height"] / 2).click().perform()
        self.settle()
        state = self.state()
        self.assertAlmostEqual(state["r"], 0.45, delta=0.01)
        self.assertAlmostEqual(state["s"], 0.03, delta=0.002)
        self.check_against_native(expect_stable=2)

    def test_a_link_restores_the_view(self):
        self.load(self.address + "#r=0.5&s=0.08")
        self.move_slider_by_keys("s", [Keys.ARROW_RIGHT] * 4)
        self.move_slider_by_keys("x0", [Keys.END])
        self.driver.find_element("id", "steps").send_keys(Keys.ARROW_DOWN)
        self.settle()
        self.move_slider_by_keys("omega", [Keys.ARROW_LEFT] * 3)
        before_state, before = self.state(), self.shown()
        link = self.driver.find_element("id", "link").get_attribute("href")
        self.assertEqual(link, self.driver.current_url)
        self.load(link)
        self.assertEqual(self.state(), before_state)
        self.assertEqual(self.shown(), before)
        self.assertEqual(self.driver.find_element("id", "steps").get_attribute("value"), "5000")
        self.check_against_native()
        # A fragment that names nothing sensible leaves the defaults.
        self.load(self.address + "#r=abc&s=&steps=7&omega=1e9&T=-1&seed=1.5")
        state = self.state()
        self.assertEqual([state[k] for k in ("r", "s", "steps", "omega", "T", "seed")], [0.45, 0.03, 1000, 8, 1000, 1])

    def test_the_serve_command_serves_the_page_alone(self):
        with urllib.request.urlopen(self.address) as response:
            self.assertEqual(response.headers.get_content_type(), "text/html")
            self.assertIn(b"bistable_switch.js", response.read())
        with urllib.request.urlopen(self.address + "bistable_switch.js") as response:
            self.assertEqual(response.headers.get_content_type(), "text/javascript")
        for path in ("no-such-file", "../../../bin/bistable-switch-explorer", "%2e%2e/%2e%2e/%2e%2e/bin/"):
            with self.assertRaises(urllib.error.HTTPError) as raised:
                urllib.request.urlopen(self.address + path)
            self.assertEqual(raised.exception.code, 404, path)

    def test_every_control_is_named_and_reached_by_tab(self):
        # From a freshly loaded page, Tab goes through the controls in order.
        self.load(self.address)
        controls = self.controls()
        self.assertGreater(len(controls), 20)
        for control in controls:
            name = control.accessible_name
            self.assertTrue(name and name.strip(), control.get_attribute("outerHTML")[:120])
        for canvas in self.driver.find_elements("css selector", "canvas"):
            self.assertTrue(canvas.accessible_name.strip(), canvas.get_attribute("id"))
        reached = []
        for _ in range(len(controls) + 2):
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
            reached.append(self.driver.switch_to.active_element)
        self.assertEqual(reached[:len(controls)], controls)
        # The map takes the arrow keys once focused.
        r_before = self.state()["r"]
        self.driver.find_element("id", "map-canvas").send_keys(Keys.ARROW_RIGHT)
        self.settle()
        self.assertEqual(self.state()["r"], float(self.driver.find_element("id", "r-slider").get_attribute("value")))
        self.assertGreater(self.state()["r"], r_before)
        self.check_against_native()

    def test_ensemble_matches_the_native_runs_and_the_page_answers_meanwhile(self):
        self.load(self.address + "#r=0.45&s=0.03&omega=8&T=1000&runs=10000&seed=7")
        state = self.check_against_native()
        n0 = int(self.shown()["mode-0"][1])
        # The sample path: the native run at the same times.
        rows = [line.split(",") for line in self.driver.execute_script("return window.explorer.csv('path')")
                .splitlines() if line and not line.startswith("#")]
        times = [float(t) for t, _ in rows[1:]]
        self.assertEqual([int(n) for _, n in rows[1:]], native_ssa(state, n0, times, 1))
        # While the ensemble runs, a slider move is answered: the trajectory
        # is redrawn before the ensemble is through.
        self.driver.execute_script("window.explorer.ensembleDone = false;"
                                   "window.explorer.runEnsemble().then(() => window.explorer.ensembleDone = true)")
        WebDriverWait(self.driver, 60, poll_frequency=0.02).until(lambda d: d.execute_script(
            "return document.getElementById('ensemble-progress').value > 0"))
        slider = self.driver.find_element("id", "x0-slider")
        slider.send_keys(Keys.ARROW_RIGHT)
        WebDriverWait(self.driver, 60, poll_frequency=0.02).until(lambda d: d.execute_script(
            "return window.explorer.state.x0 === 0.01"))
        progress = self.driver.execute_script("return document.getElementById('ensemble-progress').value")
        self.assertLess(progress, 1, "the ensemble was through before the page answered")
        self.settle()
        self.assertTrue(self.driver.execute_script("return window.explorer.ensembleDone"))
        self.check_against_native()
        rows = [line.split(",") for line in self.driver.execute_script("return window.explorer.csv('histogram')")
                .splitlines() if line and not line.startswith("#")]
        self.assertEqual(rows[0], ["n", "stationary_probability", "runs_at_n"])
        counts = {int(n): int(c) for n, _, c in rows[1:] if int(c)}
        expected = {}
        for n in native_ssa(state, n0, [1000.0], 10000):
            expected[n] = expected.get(n, 0) + 1
        self.assertEqual(counts, expected)
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, "explorer-bistable.png"))

    def test_screenshots(self):
        self.load(self.address + "#r=0.45&s=0.06&x0=0&steps=1000&omega=8")
        self.check_against_native(expect_stable=1)
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, "explorer-past-the-fold.png"))
        for panel in ("phase", "trajectory", "map", "hysteresis"):
            self.driver.find_element("id", panel + "-canvas").screenshot(
                os.path.join(SCREENSHOTS, f"explorer-{panel}.png"))
        self.assertTrue(os.path.getsize(os.path.join(SCREENSHOTS, "explorer-past-the-fold.png")) > 10000)


class FromFile(PageTestCase):
    """The installed page opened as a file."""

    @classmethod
    def setUpClass(cls):
        cls.driver = start_browser()

    def test_the_page_works_from_a_file(self):
        self.load(file_url() + "#r=0.6&s=0.09&x0=1")
        self.check_against_native(expect_stable=2)
        self.assertEqual(self.move_slider_by_keys("s", [Keys.ARROW_UP] * 30), "0.105")
        self.check_against_native(expect_stable=1)
        self.move_slider_by_script("r", "0.35")
        self.check_against_native()
        self.check_plotted_data()


class Network(unittest.TestCase):
    """Chromium's own log of every URL request (frames, workers and the
    browser's own services), read after the browser has quit.

    The requests of web content carry the traffic annotations of navigations
    and of Blink's resource loader (fetches, scripts, images, workers' loads);
    the browser's own services (update checks, account lookups) carry their own.
    A request counts as the page's when it came after the page was asked for
    and its annotation is web content's, or is one the browser had not used
    while it sat on a blank page beforehand.
    """

    NAVIGATION = 63171670   # "navigation_url_loader"
    BLINK = 101845102       # "blink_resource_loader"

    def requests(self, url, work):
        """(milliseconds since the epoch, annotation, url) of every request,
        and the time the page was asked for."""
        log = os.path.join(tempfile.mkdtemp(prefix="explorer-netlog-"), "net.json")
        driver = start_browser(net_log=log)
        try:
            driver.get("about:blank")
            time.sleep(3)
            asked = time.time() * 1000
            driver.get(url)
            WebDriverWait(driver, 300, poll_frequency=0.05).until(lambda d: d.execute_script(
                "return !!(window.explorer && window.explorer.ready && !window.explorer.busy())"))
            work(driver)
        finally:
            stop_browser(driver)
        with open(log, encoding="utf-8") as stream:
            netlog = json.load(stream)
        shutil.rmtree(os.path.dirname(log), ignore_errors=True)
        offset = float(netlog["constants"]["timeTickOffset"])
        alive = netlog["constants"]["logEventTypes"]["REQUEST_ALIVE"]
        found = []
        for event in netlog["events"]:
            params = event.get("params") or {}
            if event["type"] == alive and "url" in params:
                found.append((float(event["time"]) + offset, params.get("traffic_annotation"), params["url"]))
        return found, asked

    def pages_requests(self, found, asked):
        before = {annotation for at, annotation, _ in found if at < asked}
        content = {self.NAVIGATION, self.BLINK}
        return [(annotation, url) for at, annotation, url in found
                if at >= asked and (annotation in content or annotation not in before)]

    @staticmethod
    def interact(driver):
        driver.find_element("id", "r-slider").send_keys(Keys.ARROW_RIGHT)
        driver.find_element("id", "ensemble-runs").send_keys(Keys.HOME)
        driver.execute_script("return window.explorer.runEnsemble()")
        driver.find_element("id", "map-canvas").click()
        for button in driver.find_elements("css selector", "button[data-export]"):
            button.click()

    def test_served_page_asks_only_its_own_origin(self):
        server, address = start_server()
        try:
            found, asked = self.requests(address, self.interact)
        finally:
            stop_server(server)
        origin = address.rstrip("/")
        page = self.pages_requests(found, asked)
        # The page's own loads are in the log, with web content's annotations.
        self.assertIn((self.NAVIGATION, address), page)
        self.assertIn((self.BLINK, address + "bistable_switch.js"), page)
        foreign = sorted({url for _, url in page
                          if not (url.startswith(origin + "/") or url.startswith(("data:", "blob:")))})
        self.assertEqual(foreign, [])

    def test_file_page_asks_nothing(self):
        found, asked = self.requests(file_url(), self.interact)
        remote = sorted({url for _, url in self.pages_requests(found, asked)
                         if not url.startswith(("file:", "data:", "blob:"))})
        self.assertEqual(remote, [])

    def test_a_foreign_request_would_be_seen(self):
        """The check itself: after the served page, a page that asks an
        address of no network (TEST-NET-1) for an image and a fetch, then a
        navigation there; the page's own policy would refuse the first two."""
        def probe(driver):
            driver.get("data:text/html,<img src='http://192.0.2.1/image'>"
                       "<script>fetch('http://192.0.2.1/fetch').catch(() => 0);"
                       "setTimeout(() => location.href = 'http://192.0.2.1/navigation', 500)</script>")
            time.sleep(3)
        server, address = start_server()
        try:
            found, asked = self.requests(address, probe)
        finally:
            stop_server(server)
        urls = {url for _, url in self.pages_requests(found, asked)}
        for probe_url in ("http://192.0.2.1/image", "http://192.0.2.1/fetch", "http://192.0.2.1/navigation"):
            self.assertIn(probe_url, urls)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
