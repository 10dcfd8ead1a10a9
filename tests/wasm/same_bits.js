// Runs one C test program twice, the native build's and the same program built
// for WebAssembly (under this Node), each writing its file, and compares the
// two files byte for byte; on a difference, names the first differing 8-byte
// word and both values' bits.
//
//   node same_bits.js NAME NATIVE_PROGRAM WASM_PROGRAM.js DIRECTORY
//
// DIRECTORY keeps both files (NAME.native, NAME.wasm) for the interface's test.
"use strict";
const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

const [name, native, wasm, directory] = process.argv.slice(2);
fs.mkdirSync(directory, { recursive: true });
const nativeFile = path.join(directory, name + ".native");
const wasmFile = path.join(directory, name + ".wasm");
execFileSync(native, [nativeFile], { stdio: "inherit" });
execFileSync(process.execPath, [wasm, wasmFile], { stdio: "inherit" });
const a = fs.readFileSync(nativeFile);
const b = fs.readFileSync(wasmFile);
if (a.length !== b.length) {
  console.error(`${name}: ${a.length} bytes native, ${b.length} WebAssembly`);
  process.exit(1);
}
const at = a.findIndex((byte, i) => byte !== b[i]);
if (at >= 0) {
  const word = Math.floor(at / 8);
  const hex = (buffer) => "0x" + buffer.readBigUInt64LE(8 * word).toString(16).padStart(16, "0");
  console.error(`${name}: first difference in word ${word} (byte ${at}): native ${hex(a)}, WebAssembly ${hex(b)}`);
  let differing = 0;
  for (let i = 0; i < a.length; i += 8) differing += a.compare(b, i, i + 8, i, i + 8) !== 0 ? 1 : 0;
  console.error(`${name}: ${differing} of ${a.length / 8} words differ`);
  process.exit(1);
}
console.log(`${name}: ${a.length} bytes, the same bits native and WebAssembly`);
