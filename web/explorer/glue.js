// The page's calls into the engine (the library compiled to WebAssembly, whose
// interface gives every result as a fresh typed array holding the bytes the C
// functions wrote). Nothing here computes a value that the page shows; Glue.hex
// gives a value's bits as the page's data attributes carry them.
"use strict";

var Glue = (function () {
  var engine = null;   // the engine object of BistableSwitch() (bistable_switch.js)

  function start(instance) { engine = instance; }

  // ---- the deterministic engine

  function times(steps) { return engine.times(steps); }

  function trajectory(r, s, x0, steps) { return engine.trajectory(r, s, x0, steps); }

  // The rate at every x of xs.
  function rates(r, s, xs) { return engine.rates(r, s, xs); }

  function steadyStates(r, s) {
    var states = engine.steadyStates(r, s);
    return { x: states.x, kind: states.kind, count: states.count[0] };
  }

  // For the pairs (rs[i], ss[i]): states at x[3i..], kinds at kind[3i..], count[i].
  function steadyStatesMany(rs, ss) { return engine.steadyStates(rs, ss); }

  function folds(r) {
    var f = engine.folds(r);
    return { x: f.x, s: f.s, count: f.count[0] };
  }

  function foldCurve(xs) { return engine.foldCurve(xs); }

  function cusp() { return engine.cusp(); }

  // One run until it settles: x and the rate where it stopped, the time (NaN: not settled).
  function settle(r, s, x0, maxSteps, xTolerance, rateTolerance) {
    var result = engine.settle(r, s, x0, { maxSteps: maxSteps, xTolerance: xTolerance, rateTolerance: rateTolerance });
    return { x: result.x, rate: result.dxdt, time: result.time };
  }

  function finalStates(rs, ss, x0s, steps) {
    var result = engine.finalStates(rs, ss, x0s, steps);
    return { x: result.x, rate: result.dxdt };
  }

  // ---- the noise engine

  function stationaryModes(r, s, omega) { return engine.stationaryModes(r, s, omega); }

  function stationaryDistribution(r, s, omega) { return engine.stationaryDistribution(r, s, omega); }

  function meanFirstPassage(r, s, omega, from, to) { return engine.meanFirstPassage(r, s, omega, from, to); }

  // Runs firstRun .. firstRun + runs - 1 of one parameter point from n0, the
  // molecule number at each of `at` (ascending times): runs * at.length values.
  function ssa(r, s, omega, n0, at, runs, seed, firstRun) {
    return engine.ssa({ r: r, s: s, omega: omega, n0: n0, times: at, runs: runs, seed: seed, firstRun: firstRun }).n;
  }

  // ---- bits

  // The bits of element i of a Float64Array or BigInt64Array, read from its
  // bytes, as 0x and 16 hexadecimal digits.
  function hex(array, i) {
    var view = new DataView(array.buffer, array.byteOffset + 8 * i, 8);
    return "0x" + view.getBigUint64(0, true).toString(16).padStart(16, "0");
  }

  // A double as text: -0 keeps its sign, NaN and the infinities are named.
  function text(value, digits) {
    if (value === 0) return Object.is(value, -0) ? "-0" : "0";
    if (Number.isNaN(value)) return "NaN";
    if (!isFinite(value)) return value > 0 ? "inf" : "-inf";
    return Number(value.toPrecision(digits || 6)).toString();
  }

  // The shortest text that reads back as the same double (CSV files).
  function exact(value) {
    if (Object.is(value, -0)) return "-0";
    if (Number.isNaN(value)) return "nan";
    if (!isFinite(value)) return value > 0 ? "inf" : "-inf";
    return String(value);
  }

  return {
    start: start, times: times, trajectory: trajectory, rates: rates,
    steadyStates: steadyStates, steadyStatesMany: steadyStatesMany, folds: folds,
    foldCurve: foldCurve, cusp: cusp, settle: settle, finalStates: finalStates,
    stationaryModes: stationaryModes, stationaryDistribution: stationaryDistribution,
    meanFirstPassage: meanFirstPassage, ssa: ssa, hex: hex, text: text, exact: exact
  };
})();
