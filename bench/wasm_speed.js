// Trajectories per second of the WebAssembly engine under Node against the
// native library, in the same run, alternating: the native build's
// trajectory_speed (its scalar integrator and its vector kernel), the same
// program built for WebAssembly run by this Node, and the module's JavaScript
// interface (engine.trajectories, copies of the points included). Each figure is
// the median over the rounds; the ratios are to the native scalar integrator.
//
//   node bench/wasm_speed.js build/bench/trajectory_speed build-wasm/wasm_trajectory_speed.js \
//        build-wasm/bistable_switch.js [ROUNDS] [SECONDS]
"use strict";
const { execFileSync } = require("child_process");

const [native, wasmProgram, modulePath, roundsArg, secondsArg] = process.argv.slice(2);
const rounds = Number(roundsArg || 5);
const seconds = Number(secondsArg || 1);

function parse(text) {
  const figures = {};
  for (const line of text.trim().split("\n")) {
    const [name, value] = line.split(" ");
    figures[name] = Number(value);
  }
  return figures;
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const engine = await require(require("path").resolve(modulePath))();
  const TRIPLES = 512;
  const r = new Float64Array(TRIPLES).fill(0.45);
  const s = Float64Array.from({ length: TRIPLES }, (_, i) => (0.2 * i) / TRIPLES);
  const x0 = Float64Array.from({ length: TRIPLES }, (_, i) => (3.0 * ((i * 37) % TRIPLES)) / TRIPLES);
  const runs = { nativeScalar: [], nativeKernel: [], wasmScalar: [], wasmKernel: [], javascript: [] };
  for (let round = 0; round < rounds; ++round) {
    const a = parse(execFileSync(native, [String(seconds)], { encoding: "utf8" }));
    runs.nativeScalar.push(a.scalar);
    runs.nativeKernel.push(a.kernel);
    const b = parse(execFileSync(process.execPath, [wasmProgram, String(seconds)], { encoding: "utf8" }));
    runs.wasmScalar.push(b.scalar);
    runs.wasmKernel.push(b.kernel);
    let done = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0;
    do {
      engine.trajectories(r, s, x0, 1000);
      done += TRIPLES;
      elapsed = Number(process.hrtime.bigint() - start) * 1e-9;
    } while (elapsed < seconds / 2);
    runs.javascript.push(done / elapsed);
  }
  const base = median(runs.nativeScalar);
  const rows = [
    ["native scalar integrator (bswitch_trajectory)", runs.nativeScalar],
    ["native vector kernel, one thread", runs.nativeKernel],
    ["WebAssembly scalar integrator under Node", runs.wasmScalar],
    ["WebAssembly SIMD kernel under Node", runs.wasmKernel],
    ["WebAssembly through the JavaScript interface", runs.javascript],
  ];
  console.log(`trajectories of 1,000 steps per second, median of ${rounds} alternating rounds:`);
  for (const [name, values] of rows) {
    const m = median(values);
    console.log(`  ${name.padEnd(48)} ${Math.round(m).toString().padStart(9)}  ${(m / base).toFixed(2)} x native scalar`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
