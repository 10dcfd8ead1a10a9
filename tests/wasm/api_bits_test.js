// The JavaScript interface's results against the native library's bits: the
// files that tests/engine/library_bits.c and state_bits.c wrote in the native
// build (same_bits.js keeps them), their inputs given to the interface, every
// result compared byte for byte.
//
//   node api_bits_test.js bistable_switch.js DIRECTORY
"use strict";
const fs = require("fs");
const path = require("path");
const BistableSwitch = require(process.argv[2]);
const directory = process.argv[3];

let failures = 0;

// A reader of consecutive arrays of a file.
function reader(file) {
  const buffer = fs.readFileSync(file);
  let offset = 0;
  const take = (Type, count) => {
    const bytes = buffer.subarray(offset, offset + count * Type.BYTES_PER_ELEMENT);
    offset += bytes.length;
    const copy = new Uint8Array(bytes);  // aligned, its own buffer
    return new Type(copy.buffer);
  };
  return {
    doubles: (count) => take(Float64Array, count),
    int32s: (count) => take(Int32Array, count),
    int64s: (count) => take(BigInt64Array, count),
    uint64: () => take(BigUint64Array, 1)[0],
    left: () => buffer.length - offset,
  };
}

function same(what, got, expected) {
  const a = new Uint8Array(got.buffer, got.byteOffset, got.byteLength);
  const b = new Uint8Array(expected.buffer, expected.byteOffset, expected.byteLength);
  if (a.length !== b.length) {
    console.error(`${what}: ${got.length} values, expected ${expected.length}`);
    ++failures;
    return;
  }
  const at = a.findIndex((byte, i) => byte !== b[i]);
  if (at < 0) return;
  const size = got.BYTES_PER_ELEMENT;
  const index = Math.floor(at / size);
  const hex = (bytes) => Buffer.from(bytes.subarray(index * size, index * size + size)).reverse().toString("hex");
  console.error(`${what}: value ${index} differs: 0x${hex(a)}, native 0x${hex(b)}`);
  ++failures;
}

function sameNumber(what, got, expected) {
  if (got !== expected) {
    console.error(`${what}: ${got}, native ${expected}`);
    ++failures;
  }
}

async function main() {
  const engine = await BistableSwitch();

  // library_bits.c: 4,001 wide-range triples, runs of 1,500 steps.
  const TRIPLES = 4001, STEPS = 1500;
  const library = reader(path.join(directory, "library_bits.native"));
  const r = library.doubles(TRIPLES), s = library.doubles(TRIPLES), x0 = library.doubles(TRIPLES);
  const points = library.doubles(TRIPLES * (STEPS + 1));
  const xEnd = library.doubles(TRIPLES), dxdtEnd = library.doubles(TRIPLES), rate = library.doubles(TRIPLES);
  sameNumber("library_bits: bytes left", library.left(), 0);
  same("trajectories", engine.trajectories(r, s, x0, STEPS), points);
  const ends = engine.finalStates(r, s, x0, STEPS);
  same("finalStates x", ends.x, xEnd);
  same("finalStates dxdt", ends.dxdt, dxdtEnd);
  same("rates", engine.rates(r, s, x0), rate);
  for (const i of [0, 1, 17, 4000]) {
    same(`trajectory ${i}`, engine.trajectory(r[i], s[i], x0[i], STEPS), points.subarray(i * (STEPS + 1), (i + 1) * (STEPS + 1)));
  }

  // state_bits.c: 10,000 (r, s), settling, the noise engine.
  const PAIRS = 10000, SETTLES = 300, POINTS = 3, RUNS = 200, TIMES = [0.0, 0.5, 1.0, 5.0, 5.0, 20.0];
  const file = reader(path.join(directory, "state_bits.native"));
  const pr = file.doubles(PAIRS), ps = file.doubles(PAIRS);
  const states = engine.steadyStates(pr, ps);
  same("steadyStates x", states.x, file.doubles(3 * PAIRS));
  same("steadyStates kind", states.kind, file.int32s(3 * PAIRS));
  same("steadyStates count", states.count, file.int32s(PAIRS));
  const folds = engine.folds(pr);
  same("folds x", folds.x, file.doubles(2 * PAIRS));
  same("folds s", folds.s, file.doubles(2 * PAIRS));
  same("folds count", folds.count, file.int32s(PAIRS));
  const curve = engine.foldCurve(pr);
  same("foldCurve r", curve.r, file.doubles(PAIRS));
  same("foldCurve s", curve.s, file.doubles(PAIRS));
  const cusp = engine.cusp();
  same("cusp", Float64Array.of(cusp.x[0], cusp.r[0], cusp.s[0]), file.doubles(3));
  const sr = file.doubles(SETTLES), ss = file.doubles(SETTLES), sx0 = file.doubles(SETTLES);
  const settled = engine.settle(sr, ss, sx0, { maxSteps: 20000, xTolerance: 1e-9, rateTolerance: 1e-9 });
  same("settle x", settled.x, file.doubles(SETTLES));
  same("settle dxdt", settled.dxdt, file.doubles(SETTLES));
  same("settle time", settled.time, file.doubles(SETTLES));

  const pointR = [0.45, 1.0, 0.45], pointS = [0.03, 0.1, 0.05], pointOmega = [8.0, 20.0, 500.0], n0 = [0, 10, 250];
  const nTo = [];
  for (let p = 0; p < POINTS; ++p) {
    const count = Number(file.uint64());
    same(`stationaryDistribution ${p}`, engine.stationaryDistribution(pointR[p], pointS[p], pointOmega[p]), file.doubles(count));
    const modeCount = Number(file.uint64());
    const modes = file.int64s(modeCount);
    same(`stationaryModes ${p}`, engine.stationaryModes(pointR[p], pointS[p], pointOmega[p]), modes);
    const low = modes[0], high = modes[modeCount - 1] + 3n;
    same(`meanFirstPassage ${p} up`, engine.meanFirstPassage(pointR[p], pointS[p], pointOmega[p], low, high), file.doubles(1));
    same(`meanFirstPassage ${p} down`, engine.meanFirstPassage(pointR[p], pointS[p], pointOmega[p], high, low), file.doubles(1));
    nTo.push(high);
  }
  const ensemble = engine.ssa({ r: pointR, s: pointS, omega: pointOmega, n0, times: TIMES, runs: RUNS, seed: 2026, firstRun: 5 });
  same("ssa n", ensemble.n, file.int64s(POINTS * RUNS * TIMES.length));
  sameNumber("ssa events", ensemble.events, file.uint64());
  // The same runs in slices, as a page computes them between frames.
  const firstHalf = engine.ssa({ r: pointR, s: pointS, omega: pointOmega, n0, times: TIMES, runs: 77, seed: 2026, firstRun: 5 });
  sameNumber("ssa slice", firstHalf.n[TIMES.length * 76 + 5], ensemble.n[TIMES.length * 76 + 5]);
  const passage = engine.firstPassage({ r: pointR, s: pointS, omega: pointOmega, n0, nTo, tMax: 50.0, runs: RUNS, seed: 38 });
  same("firstPassage time", passage.time, file.doubles(POINTS * RUNS));
  sameNumber("firstPassage capped", passage.capped, file.uint64());
  sameNumber("firstPassage events", passage.events, file.uint64());
  sameNumber("state_bits: bytes left", file.left(), 0);

  if (failures > 0) {
    console.error(`${failures} results differ from the native library's`);
    process.exit(1);
  }
  console.log("the interface's results are the native library's bits");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
