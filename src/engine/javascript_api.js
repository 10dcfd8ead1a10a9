// The engine's JavaScript interface, appended to the module emscripten builds
// (inside its factory, where Module is the engine object being made).
//
// Every floating-point result is a fresh Float64Array whose bytes are copied
// from the module's memory: the bits the C functions wrote, never a value that
// went through a JavaScript number (which may change a NaN's bits). Every NaN
// in a result is the one pattern 0x7FF8000000000000. A status other than OK
// throws an Error with the status in .status.

(function (engine) {
  "use strict";

  const OK = 0;
  const NAN_HIGH_WORD = 0x7ff80000;

  function memory() {
    return wasmMemory.buffer;
  }

  function statusText(status) {
    const text = engine._bswitch_status_text(status);
    const bytes = new Uint8Array(memory());
    let end = text;
    while (bytes[end] !== 0) ++end;
    return String.fromCharCode.apply(null, bytes.subarray(text, end));
  }

  function check(status, what) {
    if (status !== OK) {
      const error = new Error(what + ": " + statusText(status));
      error.status = status;
      throw error;
    }
  }

  function fail(status, what) {
    const error = new Error(what + ": " + statusText(status));
    error.status = status;
    throw error;
  }

  // The module's size_t has 32 bits: a count, and the bytes of every block a
  // call takes, must be below 2^32 (BSWITCH_TOO_LARGE beyond, as the C functions
  // say of sizes that do not fit); a count must be an integer, at least 0.
  const SIZE_LIMIT = 0x100000000;
  function sizeOf(value, what) {
    if (!Number.isInteger(value) || value < 0) fail(1, what);
    if (value >= SIZE_LIMIT) fail(2, what);
    return value;
  }

  // Memory of the module for the length of one call: blocks taken by take()
  // and given back when the call ends, also when it throws.
  function withMemory(work) {
    const blocks = [];
    const take = function (bytes) {
      if (bytes >= SIZE_LIMIT) fail(2, "memory of " + bytes + " bytes");
      const address = engine._malloc(Math.max(bytes, 8));
      if (address === 0) {
        const error = new Error("out of memory");
        error.status = 3;
        throw error;
      }
      blocks.push(address);
      return address;
    };
    try {
      return work(take);
    } finally {
      for (const address of blocks) engine._free(address);
    }
  }

  // The values of an argument as n doubles: a number repeated, or an array's
  // (a Float64Array's bytes as they are).
  function doublesAt(take, value, n) {
    const address = take(8 * n);
    const target = new Float64Array(memory(), address, n);
    if (value instanceof Float64Array) {
      new Uint8Array(memory(), address, 8 * n).set(new Uint8Array(value.buffer, value.byteOffset, 8 * n));
    } else if (typeof value === "number") {
      target.fill(value);
    } else {
      for (let i = 0; i < n; ++i) target[i] = value[i];
    }
    return address;
  }

  // n 64-bit integers (numbers or BigInts) as long long.
  function integersAt(take, value, n) {
    const address = take(8 * n);
    const target = new BigInt64Array(memory(), address, n);
    for (let i = 0; i < n; ++i) target[i] = BigInt(isArrayLike(value) ? value[i] : value);
    return address;
  }

  function isArrayLike(value) {
    return value !== null && typeof value === "object" && typeof value.length === "number";
  }

  // The common length of the per-item arguments: arrays must agree, numbers repeat.
  function itemCount(values, what) {
    let n = -1;
    for (const value of values) {
      if (!isArrayLike(value)) continue;
      if (n >= 0 && value.length !== n) {
        const error = new Error(what + ": arrays of different lengths");
        error.status = 1;
        throw error;
      }
      n = value.length;
    }
    return n < 0 ? 1 : n;
  }

  // A copy of n doubles at address, every NaN made the one pattern.
  function doublesFrom(address, n) {
    const copy = new Float64Array(n);
    const bytes = new Uint8Array(copy.buffer);
    bytes.set(new Uint8Array(memory(), address, 8 * n));
    const words = new Uint32Array(copy.buffer);
    for (let i = 0; i < n; ++i) {
      const high = words[2 * i + 1] & 0x7fffffff;
      if (high > 0x7ff00000 || (high === 0x7ff00000 && words[2 * i] !== 0)) {
        words[2 * i] = 0;
        words[2 * i + 1] = NAN_HIGH_WORD;
      }
    }
    return copy;
  }

  function int32From(address, n) {
    return new Int32Array(memory(), address, n).slice();
  }

  function int64From(address, n) {
    return new BigInt64Array(memory(), address, n).slice();
  }

  function uint64At(address) {
    return new BigUint64Array(memory(), address, 1)[0];
  }

  function steps(value) {
    return value === undefined ? 1000 : sizeOf(value, "steps");
  }

  engine.version = function () {
    return engine._bswitch_version();
  };
  engine.statusText = statusText;
  engine.defaultSteps = function () {
    return engine._bswitch_default_steps();
  };
  engine.timeStep = function () {
    return engine._bswitch_time_step();
  };

  engine.times = function (stepCount) {
    const count = steps(stepCount);
    return withMemory(function (take) {
      const t = take(8 * (count + 1));
      check(engine._bswitch_times(count, t), "times");
      return doublesFrom(t, count + 1);
    });
  };

  engine.trajectory = function (r, s, x0, stepCount) {
    const count = steps(stepCount);
    return withMemory(function (take) {
      const x = take(8 * (count + 1));
      check(engine._bswitch_trajectory(r, s, x0, count, x), "trajectory");
      return doublesFrom(x, count + 1);
    });
  };

  engine.trajectories = function (r, s, x0, stepCount) {
    const count = steps(stepCount);
    const n = itemCount([r, s, x0], "trajectories");
    return withMemory(function (take) {
      const x = take(8 * n * (count + 1));
      check(engine._bswitch_trajectories(n, doublesAt(take, r, n), doublesAt(take, s, n), doublesAt(take, x0, n),
                                         count, x, 1), "trajectories");
      return doublesFrom(x, n * (count + 1));
    });
  };

  engine.finalStates = function (r, s, x0, stepCount) {
    const count = steps(stepCount);
    const n = itemCount([r, s, x0], "finalStates");
    return withMemory(function (take) {
      const x = take(8 * n);
      const dxdt = take(8 * n);
      check(engine._bswitch_final_states(n, doublesAt(take, r, n), doublesAt(take, s, n), doublesAt(take, x0, n),
                                         count, x, dxdt, 1), "finalStates");
      return { x: doublesFrom(x, n), dxdt: doublesFrom(dxdt, n) };
    });
  };

  engine.rates = function (r, s, x) {
    const n = itemCount([r, s, x], "rates");
    return withMemory(function (take) {
      const rs = new Float64Array(memory(), doublesAt(take, r, n), n);
      const ss = new Float64Array(memory(), doublesAt(take, s, n), n);
      const xs = new Float64Array(memory(), doublesAt(take, x, n), n);
      const out = take(8 * n);
      const view = new Float64Array(memory(), out, n);
      for (let i = 0; i < n; ++i) view[i] = engine._bswitch_rate(rs[i], ss[i], xs[i]);
      return doublesFrom(out, n);
    });
  };

  engine.settle = function (r, s, x0, options) {
    const o = options || {};
    const maxSteps = o.maxSteps === undefined ? 100000 : sizeOf(o.maxSteps, "settle");
    const xTolerance = o.xTolerance === undefined ? 1e-9 : o.xTolerance;
    const rateTolerance = o.rateTolerance === undefined ? 1e-9 : o.rateTolerance;
    const n = itemCount([r, s, x0], "settle");
    return withMemory(function (take) {
      const x = take(8 * n);
      const dxdt = take(8 * n);
      const time = take(8 * n);
      check(engine._bswitch_settle(n, doublesAt(take, r, n), doublesAt(take, s, n), doublesAt(take, x0, n), maxSteps,
                                   xTolerance, rateTolerance, x, dxdt, time, 1), "settle");
      return { x: doublesFrom(x, n), dxdt: doublesFrom(dxdt, n), time: doublesFrom(time, n) };
    });
  };

  engine.steadyStates = function (r, s) {
    const n = itemCount([r, s], "steadyStates");
    return withMemory(function (take) {
      const x = take(8 * 3 * n);
      const kind = take(4 * 3 * n);
      const count = take(4 * n);
      check(engine._bswitch_steady_states_many(n, doublesAt(take, r, n), doublesAt(take, s, n), x, kind, count),
            "steadyStates");
      return { x: doublesFrom(x, 3 * n), kind: int32From(kind, 3 * n), count: int32From(count, n) };
    });
  };

  engine.folds = function (r) {
    const n = itemCount([r], "folds");
    return withMemory(function (take) {
      const x = take(8 * 2 * n);
      const s = take(8 * 2 * n);
      const count = take(4 * n);
      check(engine._bswitch_folds_many(n, doublesAt(take, r, n), x, s, count), "folds");
      return { x: doublesFrom(x, 2 * n), s: doublesFrom(s, 2 * n), count: int32From(count, n) };
    });
  };

  engine.foldCurve = function (x) {
    const n = itemCount([x], "foldCurve");
    return withMemory(function (take) {
      const r = take(8 * n);
      const s = take(8 * n);
      check(engine._bswitch_fold_curve(n, doublesAt(take, x, n), r, s), "foldCurve");
      return { r: doublesFrom(r, n), s: doublesFrom(s, n) };
    });
  };

  engine.cusp = function () {
    return withMemory(function (take) {
      const x = take(8);
      const r = take(8);
      const s = take(8);
      check(engine._bswitch_cusp(x, r, s), "cusp");
      return { x: doublesFrom(x, 1), r: doublesFrom(r, 1), s: doublesFrom(s, 1) };
    });
  };

  engine.ssa = function (o) {
    const times = o.times;
    const points = itemCount([o.r, o.s, o.omega, o.n0], "ssa");
    const runs = sizeOf(o.runs, "ssa");
    const values = points * runs * times.length;
    return withMemory(function (take) {
      const allTimes = new Float64Array(points * times.length);
      for (let p = 0; p < points; ++p) {
        for (let j = 0; j < times.length; ++j) allTimes[p * times.length + j] = times[j];
      }
      const n = take(8 * values);
      const events = take(8);
      check(engine._bswitch_ssa(points, doublesAt(take, o.r, points), doublesAt(take, o.s, points),
                                doublesAt(take, o.omega, points), integersAt(take, o.n0, points), times.length,
                                doublesAt(take, allTimes, points * times.length), runs, BigInt(o.seed),
                                BigInt(o.firstRun || 0), n, events, 1), "ssa");
      return { n: int64From(n, values), events: uint64At(events) };
    });
  };

  engine.firstPassage = function (o) {
    const points = itemCount([o.r, o.s, o.omega, o.n0, o.nTo, o.tMax], "firstPassage");
    const runs = sizeOf(o.runs, "firstPassage");
    return withMemory(function (take) {
      const time = take(8 * points * runs);
      const capped = take(8);
      const events = take(8);
      check(engine._bswitch_first_passage(points, doublesAt(take, o.r, points), doublesAt(take, o.s, points),
                                          doublesAt(take, o.omega, points), integersAt(take, o.n0, points),
                                          integersAt(take, o.nTo, points), doublesAt(take, o.tMax, points), runs,
                                          BigInt(o.seed), BigInt(o.firstRun || 0), time, capped, events, 1),
            "firstPassage");
      return { time: doublesFrom(time, points * runs), capped: uint64At(capped), events: uint64At(events) };
    });
  };

  engine.stationaryDistribution = function (r, s, omega) {
    return withMemory(function (take) {
      const count = take(4);
      check(engine._bswitch_stationary_distribution(r, s, omega, 0, 0, count), "stationaryDistribution");
      const n = new Uint32Array(memory(), count, 1)[0];
      const pi = take(8 * n);
      check(engine._bswitch_stationary_distribution(r, s, omega, pi, n, count), "stationaryDistribution");
      return doublesFrom(pi, n);
    });
  };

  engine.stationaryModes = function (r, s, omega) {
    return withMemory(function (take) {
      const modes = take(8 * 2);
      const count = take(4);
      check(engine._bswitch_stationary_modes(r, s, omega, modes, 2, count), "stationaryModes");
      return int64From(modes, new Uint32Array(memory(), count, 1)[0]);
    });
  };

  engine.meanFirstPassage = function (r, s, omega, nFrom, nTo) {
    return withMemory(function (take) {
      const time = take(8);
      check(engine._bswitch_mean_first_passage(r, s, omega, BigInt(nFrom), BigInt(nTo), time), "meanFirstPassage");
      return doublesFrom(time, 1);
    });
  };

  // The bits of a Float64Array.
  engine.bits = function (values) {
    return new BigUint64Array(values.buffer, values.byteOffset, values.length);
  };

  // "0x3fb999999999999a": the bits of a number or of values[index].
  engine.hex = function (value, index) {
    const word = isArrayLike(value)
      ? new BigUint64Array(value.buffer, value.byteOffset + 8 * (index || 0), 1)[0]
      : new BigUint64Array(new Float64Array([value]).buffer)[0];
    return "0x" + word.toString(16).padStart(16, "0");
  };
})(Module);
