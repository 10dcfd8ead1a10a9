// The explorer page: controls, the URL's state and the five panels. Every
// number the page shows is a result of the engine (through glue.js), written
// with its bits in data-bits; this file only chooses what to ask for and draws.
"use strict";

(function () {
  // ---- the view's state, as the URL's fragment carries it

  var DEFAULTS = { r: 0.45, s: 0.03, x0: 0, steps: 1000, omega: 8, T: 1000, runs: 10000, seed: 1 };
  var state = Object.assign({}, DEFAULTS);

  // What each key accepts: a finite number, or one within limits. The sample
  // path is one run on the page's thread, of up to about 2 Omega T events:
  // Omega <= 1000 and T <= 5000 keep it under a second.
  var VALID = {
    r: isFinite, s: isFinite, x0: isFinite,
    omega: function (v) { return isFinite(v) && v <= 1000; },
    T: function (v) { return isFinite(v) && v >= 0 && v <= 5000; },
    steps: function (v) { return [1000, 5000, 10000].indexOf(v) >= 0; },
    runs: function (v) { return [1000, 10000, 100000].indexOf(v) >= 0; },
    seed: function (v) { return Number.isSafeInteger(v) && v >= 0; }
  };

  function readFragment() {
    var params = new URLSearchParams(location.hash.slice(1));
    Object.keys(DEFAULTS).forEach(function (key) {
      if (!params.has(key)) return;
      var value = Number(params.get(key));
      if (params.get(key).trim() !== "" && VALID[key](value)) state[key] = value;
    });
  }

  function fragment() {
    var params = new URLSearchParams();
    Object.keys(DEFAULTS).forEach(function (key) { params.set(key, Glue.exact(state[key])); });
    return "#" + params.toString();
  }

  function writeFragment() {
    var link = fragment();
    history.replaceState(null, "", link);
    element("link").href = link;
  }

  // ---- small DOM helpers

  function element(id) { return document.getElementById(id); }

  // A shown value: its text and, in data-bits, the bits of array[index].
  function number(array, index, name, digits) {
    var span = document.createElement("span");
    span.className = "num";
    span.dataset.bits = Glue.hex(array, index);
    span.dataset.name = name;
    var value = array[index];
    span.textContent = typeof value === "bigint" ? value.toString() : Glue.text(value, digits);
    return span;
  }

  // Fills a readout with parts: strings, or nodes made by number().
  function fill(target, parts) {
    target.textContent = "";
    parts.forEach(function (part) {
      target.appendChild(typeof part === "string" ? document.createTextNode(part) : part);
    });
  }

  var KIND = { 1: "stable", 2: "unstable", 3: "fold" };

  // ---- the engine's results for the current state, kept for the CSV files

  var results = {};
  var plots = {};
  var timesOf = {};
  var timings = { moves: [], map: null, ensembles: [] };

  function times(steps) {
    if (!timesOf[steps]) timesOf[steps] = Glue.times(steps);
    return timesOf[steps];
  }

  // ---- phase line

  function drawPhase() {
    var r = state.r, s = state.s;
    var states = Glue.steadyStates(r, s);
    var xHigh = 3;
    for (var i = 0; i < states.count; ++i) {
      if (states.x[i] > xHigh * 0.9 && isFinite(states.x[i])) xHigh = states.x[i] * 1.2;
    }
    var xs = new Float64Array(401);
    for (var k = 0; k < xs.length; ++k) xs[k] = xHigh * k / (xs.length - 1);
    var rates = Glue.rates(r, s, xs);
    results.phase = { x: xs, rate: rates, states: states };

    var plot = plots.phase;
    var low = 0, high = 0;
    rates.forEach(function (v) { if (isFinite(v)) { low = Math.min(low, v); high = Math.max(high, v); } });
    var pad = (high - low) * 0.08 || 0.01;
    plot.clear();
    plot.setRange(0, xHigh, low - pad, high + pad);
    plot.axes();
    plot.hline(0, { color: "#777777", width: 1 });
    plot.vline(state.x0, { color: "#8a8a8a", width: 1, dash: [4, 4] });
    plot.line(xs, rates, { color: "#1f5fa8", width: 2 });
    var stable = 0;
    var parts = ["Steady states: "];
    for (var j = 0; j < states.count; ++j) {
      var kind = states.kind[j];
      if (kind === 1) ++stable;
      plot.marker(states.x[j], 0, { filled: kind === 1, color: kind === 3 ? "#888888" : "#b03a2e", radius: 6 });
      if (j > 0) parts.push(", ");
      parts.push("x = ", number(states.x, j, "state-" + j), " (" + (KIND[kind] || "?") + ")");
    }
    if (states.count === 0) parts.push("none");
    parts.push(stable === 2 ? ". Two stable states: the switch is bistable here." :
               stable === 1 ? ". One stable state." : ".");
    var readout = element("phase-readout");
    readout.dataset.stableCount = String(stable);
    fill(readout, parts);
    element("phase-canvas").setAttribute("aria-label",
      "The rate dx/dt against x at r = " + Glue.exact(r) + ", s = " + Glue.exact(s) + ": " +
      (stable === 2 ? "two stable states" : stable === 1 ? "one stable state" : "no stable state"));
  }

  // ---- trajectory

  var SETTLE_STEPS = 10000;

  function drawTrajectory() {
    var r = state.r, s = state.s, x0 = state.x0, steps = state.steps;
    var t = times(steps);
    var x = Glue.trajectory(r, s, x0, steps);
    var settled = Glue.settle(r, s, x0, SETTLE_STEPS, 1e-6, 1e-6);
    results.trajectory = { t: t, x: x, settled: settled };

    var plot = plots.trajectory;
    var low = Infinity, high = -Infinity;
    x.forEach(function (v) { if (isFinite(v)) { low = Math.min(low, v); high = Math.max(high, v); } });
    var states = results.phase.states;
    for (var i = 0; i < states.count; ++i) {
      if (states.kind[i] === 1 && isFinite(states.x[i])) {
        low = Math.min(low, states.x[i]); high = Math.max(high, states.x[i]);
      }
    }
    if (!(high > low)) { low -= 0.5; high += 0.5; }
    var pad = (high - low) * 0.08;
    plot.clear();
    plot.setRange(0, t[t.length - 1], Math.max(low - pad, low >= 0 ? -pad / 4 : -Infinity), high + pad);
    plot.axes();
    for (var j = 0; j < states.count; ++j) {
      if (states.kind[j] === 1) plot.hline(states.x[j], { color: "#b03a2e", width: 1, dash: [2, 4] });
    }
    if (settled.time[0] <= t[t.length - 1]) plot.vline(settled.time[0], { color: "#2e8b57", width: 1.5, dash: [6, 3] });
    plot.line(t, x, { color: "#1f5fa8", width: 2 });

    var last = x.length - 1;
    var parts = ["x(", number(t, last, "t-end"), ") = ", number(x, last, "x-end"), "; "];
    if (Number.isNaN(settled.time[0])) {
      parts.push("not settled by t = " + (SETTLE_STEPS / 10) + " (there x = ", number(settled.x, 0, "settle-x"), ")");
    } else {
      parts.push("settled at t = ", number(settled.time, 0, "settle-time"), " at x = ",
                 number(settled.x, 0, "settle-x"));
    }
    parts.push(" (within 1e-6 of a stable state, |dx/dt| at most 1e-6).");
    fill(element("trajectory-readout"), parts);
  }

  // ---- the (r, s) map

  var MAP = { rLow: 0, rHigh: 0.8, sLow: 0, sHigh: 0.15, columns: 160, rows: 120 };

  // The map's cells and fold curves do not depend on the current point: worked
  // out once, a few rows at a time so that the page answers meanwhile, then
  // only the cursor moves.
  function computeMap() {
    var started = performance.now(), longest = 0;
    var n = MAP.columns * MAP.rows;
    var rs = new Float64Array(n), ss = new Float64Array(n), stable = new Int32Array(n);
    for (var row = 0; row < MAP.rows; ++row) {
      for (var column = 0; column < MAP.columns; ++column) {
        rs[row * MAP.columns + column] = MAP.rLow + (column + 0.5) * (MAP.rHigh - MAP.rLow) / MAP.columns;
        ss[row * MAP.columns + column] = MAP.sLow + (row + 0.5) * (MAP.sHigh - MAP.sLow) / MAP.rows;
      }
    }
    var xs = new Float64Array(2001);
    for (var k = 0; k < xs.length; ++k) xs[k] = Math.pow(10, -3 + 6 * k / (xs.length - 1));
    results.map = { r: rs, s: ss, stable: stable, rowsDone: 0, curveX: xs, curve: Glue.foldCurve(xs), cusp: Glue.cusp() };
    var token = results.map;
    return new Promise(function (resolve) {
      var rowsPerSlice = 4;
      function slice() {
        if (results.map !== token) { resolve(false); return; }
        var begun = performance.now();
        var first = token.rowsDone, last = Math.min(MAP.rows, first + rowsPerSlice);
        var from = first * MAP.columns, to = last * MAP.columns;
        var states = Glue.steadyStatesMany(rs.subarray(from, to), ss.subarray(from, to));
        for (var i = 0; i < to - from; ++i) {
          for (var j = 0; j < states.count[i]; ++j) if (states.kind[3 * i + j] === 1) ++stable[from + i];
        }
        token.rowsDone = last;
        plots.map.cells(MAP.columns, MAP.rows, function (index) {
          return index >= to ? [255, 255, 255] : stable[index] >= 2 ? [242, 179, 107] : [223, 232, 243];
        });
        drawMap();
        var spent = performance.now() - begun;
        longest = Math.max(longest, spent);
        rowsPerSlice = Math.max(1, Math.round((last - first) * 8 / Math.max(spent, 0.1)));
        if (last < MAP.rows) { setTimeout(slice, 0); return; }
        timings.map = { ms: performance.now() - started, cells: n, longestSlice: longest };
        resolve(true);
      }
      slice();
    });
  }

  function drawMap() {
    var started = performance.now();
    var plot = plots.map, map = results.map;
    plot.clear();
    plot.setRange(MAP.rLow, MAP.rHigh, MAP.sLow, MAP.sHigh);
    plot.drawCells();
    plot.axes();
    // The two branches of the fold curve meet at the cusp's x.
    var lowR = [], lowS = [], highR = [], highS = [];
    for (var k = 0; k < map.curveX.length; ++k) {
      if (map.curveX[k] < map.cusp.x[0]) { lowR.push(map.curve.r[k]); lowS.push(map.curve.s[k]); }
      else { highR.push(map.curve.r[k]); highS.push(map.curve.s[k]); }
    }
    plot.line(lowR, lowS, { color: "#7a3d00", width: 2 });
    plot.line(highR, highS, { color: "#7a3d00", width: 2, dash: [6, 3] });
    plot.marker(map.cusp.r[0], map.cusp.s[0], { filled: false, color: "#7a3d00", radius: 6 });
    var X = plot.px(state.r), Y = plot.py(state.s), c = plot.context;
    c.save();
    c.strokeStyle = "#000000";
    c.lineWidth = 2;
    c.beginPath();
    c.moveTo(X - 8, Y); c.lineTo(X + 8, Y); c.moveTo(X, Y - 8); c.lineTo(X, Y + 8);
    c.stroke();
    c.restore();

    var folds = Glue.folds(state.r);
    results.folds = folds;
    var parts = ["Cusp at r = ", number(map.cusp.r, 0, "cusp-r"), ", s = ", number(map.cusp.s, 0, "cusp-s"), ". "];
    if (folds.count === 2) {
      parts.push("At this r two stable states for s strictly between ", number(folds.s, 0, "fold-s-0"),
                 " and ", number(folds.s, 1, "fold-s-1"), ".");
    } else {
      parts.push("No fold at this r: never bistable.");
    }
    fill(element("map-readout"), parts);
    return performance.now() - started;
  }

  // ---- hysteresis at the current r

  var HYSTERESIS = { points: 151, runsEvery: 3, low: 0, high: 3 };

  function computeHysteresis() {
    var r = state.r, n = HYSTERESIS.points;
    var rs = new Float64Array(n).fill(r), ss = new Float64Array(n);
    for (var i = 0; i < n; ++i) ss[i] = MAP.sLow + (MAP.sHigh - MAP.sLow) * i / (n - 1);
    var states = Glue.steadyStatesMany(rs, ss);
    var runS = [];
    for (var k = 0; k < n; k += HYSTERESIS.runsEvery) runS.push(ss[k]);
    var m = runS.length;
    var runs = Glue.finalStates(new Float64Array(2 * m).fill(r), Float64Array.from(runS.concat(runS)),
                                new Float64Array(2 * m).fill(HYSTERESIS.low, 0, m).fill(HYSTERESIS.high, m), 1000);
    results.hysteresis = { r: r, s: ss, states: states, runS: runS, runs: runs };
  }

  function drawHysteresis() {
    if (!results.hysteresis || results.hysteresis.r !== state.r) computeHysteresis();
    var h = results.hysteresis, folds = results.folds, n = h.s.length;
    var low = new Float64Array(n).fill(NaN), middle = new Float64Array(n).fill(NaN), high = new Float64Array(n).fill(NaN);
    var top = 0;
    for (var i = 0; i < n; ++i) {
      var count = h.states.count[i], x = h.states.x.subarray(3 * i, 3 * i + 3);
      if (count === 3) { low[i] = x[0]; middle[i] = x[1]; high[i] = x[2]; }
      else if (count >= 1) {
        // One state: on the high branch once the low state has vanished.
        if (folds.count === 2 && h.s[i] >= folds.s[1]) high[i] = x[count - 1]; else low[i] = x[0];
      }
      for (var j = 0; j < count; ++j) if (isFinite(x[j])) top = Math.max(top, x[j]);
    }
    var plot = plots.hysteresis;
    plot.clear();
    plot.setRange(MAP.sLow, MAP.sHigh, 0, Math.max(top, 0.5) * 1.1);
    plot.axes();
    plot.vline(state.s, { color: "#8a8a8a", width: 1, dash: [4, 4] });
    plot.line(h.s, low, { color: "#1f5fa8", width: 2 });
    plot.line(h.s, high, { color: "#1f5fa8", width: 2 });
    plot.line(h.s, middle, { color: "#1f5fa8", width: 1.5, dash: [6, 4] });
    var m = h.runS.length;
    for (var k = 0; k < m; ++k) {
      var c = plot.context, X = plot.px(h.runS[k]);
      c.save(); c.fillStyle = "#b03a2e";
      c.fillRect(X - 3, plot.py(h.runs.x[k]) - 3, 6, 6);
      c.beginPath(); c.arc(X, plot.py(h.runs.x[m + k]), 2.5, 0, 2 * Math.PI); c.fillStyle = "#2e8b57"; c.fill();
      c.restore();
    }
    var parts = [];
    for (var f = 0; f < folds.count; ++f) {
      plot.marker(folds.s[f], folds.x[f], { filled: false, color: "#2e8b57", radius: 5 });
      parts.push(f === 0 ? "The high state vanishes at s = " : "; the low state vanishes at s = ",
                 number(folds.s, f, "hysteresis-fold-s-" + f), " (x = ", number(folds.x, f, "hysteresis-fold-x-" + f), ")");
    }
    if (folds.count === 2) {
      parts.push(folds.s[0] < 0 ? ". The high fold lies at s < 0: once switched on, the switch stays on."
                                : ". Both folds at s >= 0: the switch turns off again.");
    } else {
      parts.push("No fold at this r: one state for every s.");
    }
    fill(element("hysteresis-readout"), parts);
  }

  // ---- noise

  var noise = { token: 0, counts: null, done: 0, n0: null, ok: false, running: 0 };

  function noiseProblem() {
    if (!(state.r > 0 && state.s > 0 && state.omega > 0)) return "The molecule-by-molecule switch needs r, s and Ω positive.";
    return null;
  }

  function computeNoise() {
    ++noise.token;  // any ensemble under way belongs to the old parameters
    noise.counts = null;
    noise.done = 0;
    element("ensemble-progress").value = 0;
    var problem = noiseProblem();
    noise.ok = false;
    if (!problem) {
      try {
        var modes = Glue.stationaryModes(state.r, state.s, state.omega);
        var pi = Glue.stationaryDistribution(state.r, state.s, state.omega);
        var up = null, down = null;
        if (modes.length === 2) {
          up = Glue.meanFirstPassage(state.r, state.s, state.omega, modes[0], modes[1]);
          down = Glue.meanFirstPassage(state.r, state.s, state.omega, modes[1], modes[0]);
        }
        var at = new Float64Array(2001);
        for (var i = 0; i < at.length; ++i) at[i] = state.T * i / (at.length - 1);
        var path = Glue.ssa(state.r, state.s, state.omega, modes[0], at, 1, state.seed, 0);
        results.noise = { modes: modes, pi: pi, up: up, down: down, at: at, path: path };
        noise.n0 = modes[0];
        noise.ok = true;
      } catch (error) {
        problem = "The engine refused these parameters (" + error.message + ").";
      }
    }
    element("run-ensemble").disabled = !noise.ok;
    if (!noise.ok) {
      results.noise = null;
      fill(element("noise-readout"), [problem]);
      [plots.path, plots.histogram].forEach(function (plot) { plot.clear(); plot.axes(); });
      return;
    }
    drawPath();
    drawHistogram();
    noiseReadout();
  }

  function noiseReadout() {
    var n = results.noise, parts = ["Modes of the stationary distribution: n = "];
    for (var i = 0; i < n.modes.length; ++i) {
      if (i > 0) parts.push(" and n = ");
      parts.push(number(n.modes, i, "mode-" + i));
    }
    parts.push(" (" + n.pi.length + " states kept). ");
    if (n.up) {
      parts.push("Exact mean passage time from the low mode to the high one: ", number(n.up, 0, "passage-up"),
                 "; back: ", number(n.down, 0, "passage-down"), ". ");
    } else {
      parts.push("One mode: no switching between modes. ");
    }
    parts.push(noise.done ? "Ensemble: " + noise.done + " of " + state.runs + " runs from n = " + noise.n0 + " to T = " +
               Glue.exact(state.T) + "." : "Run the ensemble to compare its histogram with the distribution.");
    fill(element("noise-readout"), parts);
  }

  function drawPath() {
    var n = results.noise, plot = plots.path;
    var top = 1;
    n.path.forEach(function (v) { top = Math.max(top, Number(v)); });
    plot.clear();
    plot.setRange(0, state.T || 1, 0, top * 1.1);
    plot.axes();
    var ys = Array.from(n.path, Number);
    plot.line(n.at, ys, { color: "#1f5fa8", width: 1.2 });
    n.modes.forEach(function (mode) { plot.hline(Number(mode), { color: "#b03a2e", width: 1, dash: [2, 4] }); });
  }

  function drawHistogram() {
    var n = results.noise, plot = plots.histogram, pi = n.pi;
    var ns = new Float64Array(pi.length), top = 0;
    for (var i = 0; i < pi.length; ++i) { ns[i] = i; top = Math.max(top, pi[i]); }
    var heights = null;
    if (noise.counts && noise.done) {
      heights = new Float64Array(pi.length);
      noise.counts.forEach(function (count, state) {
        if (state < pi.length) heights[state] = count / noise.done;
        top = Math.max(top, count / noise.done);
      });
    }
    plot.clear();
    plot.setRange(-0.5, pi.length - 0.5, 0, top * 1.1 || 1);
    plot.axes();
    if (heights) plot.bars(ns, heights, 0.8, "#f2b36b");
    plot.line(ns, pi, { color: "#1f5fa8", width: 2 });
  }

  // The ensemble in slices of about 8 ms, so that the page keeps answering:
  // run i of the ensemble is the same whatever slice computes it.
  function runEnsemble() {
    if (!noise.ok) return Promise.resolve(false);
    var token = ++noise.token, total = state.runs, at = new Float64Array([state.T]);
    var counts = new Map(), done = 0, slice = 50, started = performance.now(), longest = 0;
    var parameters = { r: state.r, s: state.s, omega: state.omega, n0: noise.n0, seed: state.seed };
    noise.counts = counts;
    noise.done = 0;
    element("run-ensemble").textContent = "Running the ensemble…";
    return new Promise(function (resolve) {
      function step() {
        if (token !== noise.token) { if (noise.running === token) noise.running = 0; resolve(false); return; }
        var begun = performance.now();
        var runs = Math.min(slice, total - done);
        var n = Glue.ssa(parameters.r, parameters.s, parameters.omega, parameters.n0, at, runs, parameters.seed, done);
        for (var i = 0; i < n.length; ++i) {
          var key = Number(n[i]);
          counts.set(key, (counts.get(key) || 0) + 1);
        }
        done += runs;
        noise.done = done;
        var spent = performance.now() - begun;
        longest = Math.max(longest, spent);
        slice = Math.max(1, Math.min(5000, Math.round(runs * 8 / Math.max(spent, 0.1))));
        element("ensemble-progress").value = done / total;
        drawHistogram();
        noiseReadout();
        if (done < total) { setTimeout(step, 0); return; }
        element("run-ensemble").textContent = "Run the ensemble";
        noise.running = 0;
        results.ensemble = { counts: counts, runs: total, T: state.T, n0: noise.n0 };
        timings.ensembles.push({ runs: total, ms: performance.now() - started, longestSlice: longest });
        resolve(true);
      }
      noise.running = token;
      setTimeout(step, 0);
    });
  }

  // ---- updates

  // What each control changes.
  var AFFECTS = {
    r: ["phase", "trajectory", "map", "hysteresis", "noise"],
    s: ["phase", "trajectory", "map", "hysteresis", "noise"],
    x0: ["phase", "trajectory"],
    steps: ["trajectory"],
    omega: ["noise"], T: ["noise"], seed: ["noise"], runs: ["noise"]
  };

  var DRAW = {
    phase: drawPhase, trajectory: drawTrajectory, map: drawMap, hysteresis: drawHysteresis, noise: computeNoise
  };

  // The phase line, the trajectory and the map's cursor are redrawn at once;
  // the hysteresis branches and the noise panel, which take longer, in a task
  // of their own right after (several moves in a row ask for them once).
  var LATER = { hysteresis: true, noise: true };
  var pending = {}, pendingTimer = null;

  function redraw(panels, eventTime) {
    var started = performance.now(), each = {};
    panels.forEach(function (panel) {
      if (LATER[panel]) { pending[panel] = true; return; }
      var begun = performance.now();
      DRAW[panel]();
      each[panel] = performance.now() - begun;
    });
    var finished = performance.now();
    var move = { panels: panels.join(","), each: each, compute: finished - started,
                 sinceEvent: eventTime === undefined ? null : finished - eventTime, frame: null, later: null };
    timings.moves.push(move);
    if (timings.moves.length > 1000) timings.moves.shift();
    requestAnimationFrame(function () {
      move.frame = performance.now() - (eventTime === undefined ? started : eventTime);
    });
    updateInputBits();
    if (Object.keys(pending).length && pendingTimer === null) {
      pendingTimer = setTimeout(function () {
        var begun = performance.now();
        pendingTimer = null;
        ["hysteresis", "noise"].forEach(function (panel) {
          if (!pending[panel]) return;
          delete pending[panel];
          DRAW[panel]();
        });
        move.later = performance.now() - begun;
      }, 0);
    }
  }

  function updateInputBits() {
    ["r", "s", "x0", "omega"].forEach(function (key) {
      element(key + "-value").dataset.bits = Glue.hex(new Float64Array([state[key]]), 0);
    });
  }

  function setValue(key, value, eventTime) {
    state[key] = value;
    writeFragment();
    redraw(AFFECTS[key], eventTime);
  }

  function bindPair(key) {
    var slider = element(key + "-slider"), field = element(key + "-value");
    slider.addEventListener("input", function (event) {
      field.value = slider.value;
      setValue(key, Number(slider.value), event.timeStamp);
    });
    field.addEventListener("change", function (event) {
      var value = Number(field.value);
      if (field.value.trim() === "" || !VALID[key](value)) { field.value = Glue.exact(state[key]); return; }
      slider.value = field.value;
      setValue(key, value, event.timeStamp);
    });
  }

  function bindField(id, key, parse) {
    var input = element(id);
    input.addEventListener("change", function (event) {
      var value = parse(input.value);
      if (input.value.trim() === "" || !VALID[key](value)) { input.value = String(state[key]); return; }
      setValue(key, value, event.timeStamp);
    });
  }

  function showState() {
    ["r", "s", "x0", "omega"].forEach(function (key) {
      element(key + "-slider").value = String(state[key]);
      element(key + "-value").value = Glue.exact(state[key]);
    });
    element("steps").value = String(state.steps);
    element("ensemble-time").value = Glue.exact(state.T);
    element("ensemble-runs").value = String(state.runs);
    element("seed").value = String(state.seed);
  }

  // A point of the map: the sliders round it to their steps.
  function moveTo(r, s, eventTime) {
    var rSlider = element("r-slider"), sSlider = element("s-slider");
    rSlider.value = String(r);
    sSlider.value = String(s);
    element("r-value").value = rSlider.value;
    element("s-value").value = sSlider.value;
    state.r = Number(rSlider.value);
    state.s = Number(sSlider.value);
    writeFragment();
    redraw(AFFECTS.r, eventTime);
  }

  function bindMap() {
    var canvas = element("map-canvas");
    canvas.addEventListener("click", function (event) {
      var box = canvas.getBoundingClientRect();
      var point = plots.map.fromPixel(event.clientX - box.left, event.clientY - box.top);
      if (point.inside) moveTo(point.x, point.y, event.timeStamp);
    });
    canvas.addEventListener("keydown", function (event) {
      var slider = { ArrowLeft: "r", ArrowRight: "r", ArrowUp: "s", ArrowDown: "s" }[event.key];
      if (!slider) return;
      event.preventDefault();
      var input = element(slider + "-slider");
      if (event.key === "ArrowLeft" || event.key === "ArrowDown") input.stepDown(); else input.stepUp();
      moveTo(Number(element("r-slider").value), Number(element("s-slider").value), event.timeStamp);
    });
  }

  // ---- exports

  function download(name, blob) {
    var a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(a.href); }, 1000);
  }

  function csvOf(panel) {
    var e = Glue.exact, rows = [], i;
    var head = "# bistable switch explorer: r=" + e(state.r) + " s=" + e(state.s) + " x0=" + e(state.x0);
    rows.push(head);
    if (panel === "phase") {
      var p = results.phase;
      for (i = 0; i < p.states.count; ++i) rows.push("# steady state x=" + e(p.states.x[i]) + " " + KIND[p.states.kind[i]]);
      rows.push("x,dxdt");
      for (i = 0; i < p.x.length; ++i) rows.push(e(p.x[i]) + "," + e(p.rate[i]));
    } else if (panel === "trajectory") {
      var t = results.trajectory;
      rows.push("# settle time " + e(t.settled.time[0]));
      rows.push("t,x");
      for (i = 0; i < t.x.length; ++i) rows.push(e(t.t[i]) + "," + e(t.x[i]));
    } else if (panel === "map") {
      var m = results.map;
      rows.push("# cusp r=" + e(m.cusp.r[0]) + " s=" + e(m.cusp.s[0]) + " x=" + e(m.cusp.x[0]));
      rows.push("r,s,stable_states");
      for (i = 0; i < m.r.length; ++i) rows.push(e(m.r[i]) + "," + e(m.s[i]) + "," + m.stable[i]);
    } else if (panel === "hysteresis") {
      var h = results.hysteresis, runAt = new Map();
      h.runS.forEach(function (s, k) { runAt.set(s, k); });
      rows.push("s,state_1,state_2,state_3,x100_from_" + HYSTERESIS.low + ",x100_from_" + HYSTERESIS.high);
      for (i = 0; i < h.s.length; ++i) {
        var cells = [e(h.s[i])];
        for (var j = 0; j < 3; ++j) cells.push(j < h.states.count[i] ? e(h.states.x[3 * i + j]) : "");
        var k = runAt.get(h.s[i]);
        cells.push(k === undefined ? "" : e(h.runs.x[k]), k === undefined ? "" : e(h.runs.x[h.runS.length + k]));
        rows.push(cells.join(","));
      }
    } else if (panel === "path") {
      var n = results.noise;
      rows.push("# omega=" + e(state.omega) + " seed=" + state.seed + " n0=" + n.modes[0]);
      rows.push("t,n");
      for (i = 0; i < n.at.length; ++i) rows.push(e(n.at[i]) + "," + n.path[i]);
    } else if (panel === "histogram") {
      var d = results.noise;
      rows.push("# omega=" + e(state.omega) + " T=" + e(state.T) + " runs=" + noise.done + " seed=" + state.seed);
      rows.push("n,stationary_probability,runs_at_n");
      for (i = 0; i < d.pi.length; ++i) rows.push(i + "," + e(d.pi[i]) + "," + ((noise.counts && noise.counts.get(i)) || 0));
    }
    return rows.join("\n") + "\n";
  }

  function bindExports() {
    document.querySelectorAll("button[data-export]").forEach(function (button) {
      button.addEventListener("click", function () {
        var panel = button.dataset.export;
        if (button.dataset.format === "csv") {
          if (panel !== "map" && !results[panel === "path" || panel === "histogram" ? "noise" : panel]) return;
          download("bistable-switch-" + panel + ".csv", new Blob([csvOf(panel)], { type: "text/csv" }));
        } else {
          element(panel + "-canvas").toBlob(function (blob) { download("bistable-switch-" + panel + ".png", blob); });
        }
      });
    });
  }

  // ---- start

  function start(module) {
    Glue.start(module);
    ["phase", "trajectory", "map", "hysteresis", "path", "histogram"].forEach(function (name) {
      var labels = {
        phase: ["x", "dx/dt"], trajectory: ["t", "x"], map: ["r", "s"], hysteresis: ["s", "x"],
        path: ["t", "n"], histogram: ["n", "probability"]
      }[name];
      plots[name] = new Plot(element(name + "-canvas"), { xLabel: labels[0], yLabel: labels[1] });
    });
    readFragment();
    showState();
    ["r", "s", "x0", "omega"].forEach(bindPair);
    element("steps").addEventListener("change", function (event) {
      setValue("steps", Number(element("steps").value), event.timeStamp);
    });
    element("ensemble-runs").addEventListener("change", function (event) {
      setValue("runs", Number(element("ensemble-runs").value), event.timeStamp);
    });
    bindField("ensemble-time", "T", Number);
    bindField("seed", "seed", Number);
    element("run-ensemble").addEventListener("click", function () { runEnsemble(); });
    element("copy-link").addEventListener("click", function () {
      var url = location.href;
      if (navigator.clipboard) navigator.clipboard.writeText(url).catch(function () {});
    });
    window.addEventListener("hashchange", function () {
      readFragment();
      showState();
      redraw(["phase", "trajectory", "map", "hysteresis", "noise"]);
    });
    bindMap();
    bindExports();
    computeMap().then(function () {
      element("status").textContent = "Engine ready.";
      window.explorer.ready = true;
    });
    writeFragment();
    redraw(["phase", "trajectory", "map", "hysteresis", "noise"]);
  }

  window.explorer = {
    ready: false, state: state, timings: timings, runEnsemble: runEnsemble, csv: csvOf,
    redrawMap: computeMap,
    // Where (r, s) lies on the map's canvas, in CSS pixels from its corner.
    mapPixel: function (r, s) { return { x: plots.map.px(r), y: plots.map.py(s) }; },
    // Work still queued: the deferred panels, the map's rows or an ensemble.
    busy: function () {
      return pendingTimer !== null || !(results.map && results.map.rowsDone === MAP.rows) || noise.running !== 0;
    }
  };

  function fail(error) {
    var status = element("status");
    status.textContent = "The engine could not be started: " + error;
    status.className = "error";
    window.explorer.error = String(error);
  }

  if (typeof BistableSwitch !== "function") {
    fail("bistable_switch.js is missing or did not load");
  } else {
    BistableSwitch().then(start).catch(fail);
  }
})();
