// The module's JavaScript interface under Node: the program's values, the
// results' form (fresh arrays of raw bits), the one NaN, errors as statuses.
"use strict";
const assert = require("assert");
const BistableSwitch = require(process.argv[2]);

const hexOf = (engine, a, i) => engine.hex(a, i);

async function main() {
  const engine = await BistableSwitch();
  assert.strictEqual(Math.floor(engine.version() / 10000), 2);  // the C header's major version
  assert.strictEqual(engine.defaultSteps(), 1000);

  // The program's run, to the last bit (the shortest decimals identify the doubles).
  const x = engine.trajectory(1.0, 0.1, 0.5);
  assert.ok(x instanceof Float64Array);
  assert.strictEqual(x.length, 1001);
  assert.strictEqual(x[1], 0.4803574833126848);
  assert.strictEqual(x[10], 0.3340158964978114);
  assert.strictEqual(x[1000], 0.11249752916184881);
  const decay = engine.trajectory(1.0, 0.0, 0.5);
  assert.strictEqual(decay[1], 0.47053768281088004);
  assert.strictEqual(decay[1000], 3.405137834981286e-44);
  // Flush to zero as the program's: element 722 on is 0, not the subnormal of
  // gradual underflow.
  const flushed = engine.trajectory(10, 0, 0.5);
  assert.strictEqual(flushed[721], 3.9249342264510753e-308);
  assert.strictEqual(hexOf(engine, flushed, 722), "0x0000000000000000");
  // A subnormal x0 is stored as given and read as zero by the first step.
  const tiny = engine.trajectory(1, 0, 1e-310, 3);
  assert.strictEqual(tiny[0], 1e-310);
  assert.strictEqual(hexOf(engine, tiny, 1), "0x0000000000000000");

  // Many at once: the same bits as one at a time; numbers broadcast.
  const many = engine.trajectories([1.0, 10], 0.0, new Float64Array([0.5, 0.5]), 1000);
  assert.deepStrictEqual(many.subarray(0, 1001), decay);
  assert.deepStrictEqual(many.subarray(1001), flushed);
  const ends = engine.finalStates([1.0, 1.0], [0.1, 0.0], 0.5);
  assert.strictEqual(ends.x[0], x[1000]);
  assert.strictEqual(ends.x[1], decay[1000]);
  assert.strictEqual(engine.rates(1.0, 0.1, x[1000])[0], ends.dxdt[0]);

  // Results are copies: they outlive later calls.
  engine.trajectories(new Float64Array(2000).fill(0.4), 0.05, 3.0);
  assert.strictEqual(x[1000], 0.11249752916184881);

  // The one NaN, whatever the arithmetic made.
  const nan = engine.trajectory(Infinity, 0, Infinity, 2);
  assert.strictEqual(hexOf(engine, nan, 1), "0x7ff8000000000000");
  assert.strictEqual(hexOf(engine, engine.rates(-Infinity, Infinity, 0), 0), "0x7ff8000000000000");
  // -0 is kept in the bits.
  assert.strictEqual(hexOf(engine, engine.trajectory(0, 0, -0, 1), 0), "0x8000000000000000");

  // Steady states, folds, the cusp.
  const states = engine.steadyStates([0.45, 1.0], [0.03, 0.1]);
  assert.deepStrictEqual(Array.from(states.count), [3, 1]);
  assert.deepStrictEqual(Array.from(states.kind.subarray(0, 3)), [1, 2, 1]);
  const folds = engine.folds([0.45, 0.0, 1.0]);
  assert.deepStrictEqual(Array.from(folds.count), [2, 1, 0]);
  assert.strictEqual(hexOf(engine, engine.cusp().r, 0), "0x3fe4c8dc2e423980");

  // Errors are the library's statuses.
  assert.throws(() => engine.trajectories([1, 2], [1, 2, 3], 0), (e) => e.status === 1);
  assert.throws(() => engine.ssa({ r: -1, s: 0.1, omega: 10, n0: 0, times: [1], runs: 1, seed: 1 }),
                (e) => e.status === 1 && /invalid argument/.test(e.message));
  assert.throws(() => engine.settle(1, 0, 0.5, { xTolerance: -1 }), (e) => e.status === 1);
  // The module's size_t has 32 bits: counts and sizes beyond it are too large,
  // never cut to their low bits.
  assert.throws(() => engine.trajectory(1, 0, 0.5, 2 ** 32 + 5), (e) => e.status === 2);
  assert.throws(() => engine.trajectories([1, 1], 0, 0.5, 2 ** 29), (e) => e.status === 2);
  assert.throws(() => engine.trajectory(1, 0, 0.5, -1), (e) => e.status === 1);
  assert.throws(() => engine.trajectory(1, 0, 0.5, 1.5), (e) => e.status === 1);
  assert.throws(() => engine.ssa({ r: 0.45, s: 0.03, omega: 8, n0: 0, times: [1], runs: 2 ** 32, seed: 1 }),
                (e) => e.status === 2);
  // Memory the module cannot have is a status too.
  assert.throws(() => engine.trajectories(new Float64Array(300000), 0, 0.5, 1000), (e) => e.status === 3);
  assert.strictEqual(engine.trajectory(1.0, 0.1, 0.5)[1000], 0.11249752916184881);

  // Noise: one run's path, common random numbers, the exact answers.
  const run = engine.ssa({ r: 0.45, s: 0.03, omega: 8, n0: 0, times: [0, 1, 5, 20], runs: 3, seed: 7 });
  assert.ok(run.n instanceof BigInt64Array);
  assert.strictEqual(run.n.length, 12);
  const again = engine.ssa({ r: 0.45, s: 0.03, omega: 8, n0: 0, times: [0, 1, 5, 20], runs: 2, seed: 7, firstRun: 1 });
  assert.deepStrictEqual(again.n, run.n.subarray(4));
  const pi = engine.stationaryDistribution(0.45, 0.03, 8);
  assert.ok(pi.length > 10);
  assert.strictEqual(engine.stationaryModes(0.45, 0.03, 8).length, 2);
  assert.ok(engine.meanFirstPassage(0.45, 0.03, 8, 0, 20)[0] > 0);
  console.log("wasm api: all checks passed");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
