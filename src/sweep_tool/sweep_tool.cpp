// bistable-switch-sweep: many trajectories of the switch in one process, on
// all cores, reported in grid order whatever the number of threads.
#include "sweep_tool/sweep_tool.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bistable_switch.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "sweep_tool/grid.h"
#include "sweep_tool/npy_records.h"
#include "sweep_tool/output.h"
#include "sweep_tool/nearest_stable.h"
#include "sweep_tool/stimulus.h"

namespace {

constexpr const char* NAME = "bistable-switch-sweep";
constexpr const char* USAGE =
    "usage: bistable-switch-sweep (-r VALUES (-s VALUES | --stimulus PROTOCOL) --x0 VALUES | --triples FILE)\n"
    "                             [-o FILE] [--steps N | --settle T] [--tolerance T] [--jobs N]\n"
    "                             [--shard K/N] [--count]\n"
    "  VALUES: a value 0.45, a list 0.4,0.45,0.5, a range first:last:count or log:first:last:count\n"
    "  -o FILE: CSV of end states (standard output when left out), or with a .npy name the whole\n"
    "           trajectories; see man bistable-switch-sweep\n"
    "  --steps N: steps of 0.1 per run (default 1000, up to t = 100)\n"
    "  --settle T: run each until it has settled near a stable state, up to t = T (CSV only)\n"
    "  --stimulus PROTOCOL: s changing in time in place of -s (CSV only), e.g.\n"
    "           'triangle low=0 high=0.1 rate=log:1e-4:1e-2:3'; kinds step, ramp, triangle,\n"
    "           pulses, staircase, each parameter VALUES; see man bistable-switch-sweep\n"
    "  --jobs N: threads, 1 to 4096, or 0 for all cores (the default)\n"
    "  --count: the number of triples and the bytes of the output, computing nothing\n"
    "  -h, --help: this text\n";
constexpr double DEFAULT_TOLERANCE = BSWITCH_SETTLED_RATE;
// A job has at most 2^40 triples (8.8 PB of .npy records of the default run,
// or days of the whole machine for end states) and 2^50 steps in all. Its size
// is known from the axes' counts, before any of it is made.
constexpr int MAX_TRIPLES_BITS = 40;
constexpr std::uint64_t MAX_TRIPLES = std::uint64_t{1} << MAX_TRIPLES_BITS;
constexpr int MAX_STEPS_IN_ALL_BITS = 50;
// A billion steps is t = 10^8, and one record of a .npy file 8 GB.
constexpr std::uint64_t MAX_STEPS = 1000000000;

struct Options {
  std::string r, s, x0, triples, output, stimulus;
  double tolerance = DEFAULT_TOLERANCE;
  unsigned jobs = 0;
  std::size_t steps = bswitch_default_steps();
  bool settle = false;  // steps is then the most a run may take
  std::uint64_t shard = 1, shards = 1;
  bool npy = false;
  bool count = false;  // --count: sizes only
};

// Every end but the normal one: the output's temporary, if there is one, is
// removed, the C streams are flushed, and the process ends with status.
[[noreturn]] void end_with(int status) {
  platform::remove_temporary_now();
  platform::exit_process(status);
}

[[noreturn]] void usage_error(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n%s", NAME, line.c_str(), USAGE);
  end_with(2);
}

[[noreturn]] void failure(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", NAME, line.c_str());
  end_with(1);
}

// A library call that fails here is a fault of the tool, which checked what it passes.
void check(int status) {
  if (status != BSWITCH_OK) failure(std::string("the engine library failed: ") + bswitch_status_text(status));
}

bool parse_whole(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The suffix of a file name's last part ("" for none, or for a name that
// starts with its only dot).
std::string suffix_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || last == "..") return {};
  return last.substr(dot);
}

Options parse_arguments(int argc, char** argv) {
  Options options;
  bool seen[11] = {};
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    std::string value;
    bool has_value = false;
    if (option == "-h" || option == "--help") {
      std::fputs(USAGE, stdout);
      end_with(0);
    }
    if (option == "--count") {
      options.count = true;
      continue;
    }
    if (option.rfind("--", 0) == 0 && option.find('=') != std::string::npos) {
      value = option.substr(option.find('=') + 1);
      option.resize(option.find('='));
      has_value = true;
    }
    static const char* const names[] = {"-r", "-s", "--x0", "--triples", "-o", "--tolerance", "--jobs", "--shard",
                                                "--steps", "--settle", "--stimulus"};
    const auto known = std::find(std::begin(names), std::end(names), option);
    if (known == std::end(names)) usage_error("unknown option '" + option + "'");
    const auto which = static_cast<std::size_t>(known - std::begin(names));
    if (seen[which]) usage_error(option + " given twice");
    seen[which] = true;
    if (!has_value) {
      if (i + 1 >= argc) usage_error(option + " needs a value");
      value = argv[++i];
    }
    switch (which) {
      case 0: options.r = value; break;
      case 1: options.s = value; break;
      case 2: options.x0 = value; break;
      case 3: options.triples = value; break;
      case 4:
        if (value.empty()) usage_error("-o needs a file name");
        options.output = value;
        break;
      case 5:
        if (!parse_number(value, options.tolerance) || options.tolerance <= 0.0) {
          usage_error("--tolerance must be a number > 0, not '" + value + "'");
        }
        break;
      case 6: {
        std::uint64_t jobs = 0;
        if (!parse_whole(value, jobs) || jobs > BSWITCH_MAX_JOBS) {
          usage_error("--jobs must be a whole number from 0 to 4096, not '" + value + "'");
        }
        options.jobs = static_cast<unsigned>(jobs);
        break;
      }
      case 8: {
        std::uint64_t steps = 0;
        if (!parse_whole(value, steps) || steps > MAX_STEPS) {
          usage_error("--steps must be a whole number from 0 to 1000000000, not '" + value + "'");
        }
        options.steps = static_cast<std::size_t>(steps);
        break;
      }
      case 9: {
        double end_time = 0.0;
        if (!parse_number(value, end_time) || !(end_time >= 0.0) || end_time > 1e8) {
          usage_error("--settle must be a time from 0 to 1e8, not '" + value + "'");
        }
        options.settle = true;
        options.steps = static_cast<std::size_t>(std::llround(end_time / bswitch_time_step()));
        break;
      }
      case 10: options.stimulus = value; break;
      default: {
        const std::size_t slash = value.find('/');
        if (slash == std::string::npos || !parse_whole(std::string_view(value).substr(0, slash), options.shard) ||
            !parse_whole(std::string_view(value).substr(slash + 1), options.shards) || options.shards < 1 ||
            options.shard < 1 || options.shard > options.shards) {
          usage_error("--shard must be K/N with 1 <= K <= N, not '" + value + "'");
        }
      }
    }
  }
  const bool axes = seen[0] || seen[1] || seen[2] || seen[10];
  if (seen[3] && axes) usage_error("--triples replaces -r, -s (or --stimulus) and --x0");
  if (seen[1] && seen[10]) usage_error("--stimulus replaces -s");
  if (!seen[3] && !(seen[0] && (seen[1] || seen[10]) && seen[2])) {
    usage_error("give -r, -s (or --stimulus) and --x0, or --triples");
  }
  const std::string suffix = suffix_of(options.output);
  if (suffix != "" && suffix != ".csv" && suffix != ".npy") {
    usage_error("-o " + options.output + ": unknown suffix '" + suffix + "' (.csv, .npy or none)");
  }
  options.npy = suffix == ".npy";
  if (seen[8] && options.settle) usage_error("--settle replaces --steps");
  if (options.settle && options.npy) usage_error("--settle writes CSV only: whole trajectories have no common length");
  if (seen[10] && options.npy) usage_error("--stimulus writes CSV only");
  return options;
}

// A count of triples, wide enough for the product of any three axes.
__extension__ typedef unsigned __int128 TripleCount;

std::string decimal(TripleCount value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// Refuses a job over the limits, naming its size.
void check_size(TripleCount triples, std::uint64_t steps) {
  if (triples > MAX_TRIPLES) {
    std::fprintf(stderr, "%s: the job has %s triples, more than the limit of 2^%d (%s)\n", NAME,
                 decimal(triples).c_str(), MAX_TRIPLES_BITS, decimal(MAX_TRIPLES).c_str());
    end_with(2);
  }
  const TripleCount in_all = triples * steps;
  const TripleCount limit = TripleCount{1} << MAX_STEPS_IN_ALL_BITS;
  if (in_all > limit) {
    std::fprintf(stderr,
                 "%s: the job has %s triples of %llu steps, %s steps in all, more than the limit of 2^%d (%s)\n", NAME, decimal(triples).c_str(), static_cast<unsigned long long>(steps),
                 decimal(in_all).c_str(), MAX_STEPS_IN_ALL_BITS, decimal(limit).c_str());
    end_with(2);
  }
}

// The bytes of the triples file; a message and status 1 when it cannot be read.
std::string read_triples_file(const std::string& name) {
  std::string text, reason;
  if (!platform::read_whole_file(name, text, reason)) failure("cannot read " + name + ": " + reason);
  return text;
}

// The triples of the job. The size of a grid is checked from its axes' counts
// before any axis is made.
Grid make_grid(const Options& options, StimulusGrid& stimulus) {
  Grid grid;
  if (!options.triples.empty()) {
    ListedTriples listed = parse_triples(read_triples_file(options.triples));
    if (!listed.error.empty()) usage_error(options.triples + ": " + listed.error);
    check_size(listed.grid.size(), options.steps);
    return listed.grid;
  }
  const struct {
    const char* option;
    const std::string& text;
    std::vector<double>& values;
  } axes[] = {{"-r", options.r, grid.r}, {"-s", options.s, grid.s}, {"--x0", options.x0, grid.x0}};
  TripleCount triples = 1;
  const bool protocols = !options.stimulus.empty();
  if (protocols) {
    stimulus = parse_stimulus(options.stimulus);
    if (!stimulus.error.empty()) usage_error("--stimulus '" + options.stimulus + "': " + stimulus.error);
    triples *= stimulus.count();
  }
  for (const auto& axis : axes) {
    if (protocols && &axis.values == &grid.s) continue;
    const std::uint64_t count = axis_count(axis.text);
    if (count == 0) usage_error(std::string(axis.option) + " '" + axis.text + "': " + parse_axis(axis.text).error);
    triples *= count;
  }
  check_size(triples, options.steps);
  if (protocols) {
    // The s axis holds each protocol's number; each must make a protocol.
    if (!stimulus.make_values()) usage_error("--stimulus '" + options.stimulus + "': " + stimulus.error);
    std::vector<double> t, s;
    for (std::uint64_t p = 0; p < stimulus.count(); ++p) {
      if (!stimulus.knots(p, t, s)) {
        std::string shown;
        const std::vector<double> v = stimulus.parameters(p);
        for (std::size_t k = 0; k < v.size(); ++k) {
          shown += (k == 0 ? "" : " ") + stimulus.names[k] + "=";
          append_number(shown, v[k]);
        }
        usage_error("--stimulus: " + stimulus.kind + " " + shown + " makes no protocol");
      }
      grid.s.push_back(static_cast<double>(p));
    }
  }
  for (const auto& axis : axes) {
    if (protocols && &axis.values == &grid.s) continue;
    AxisValues parsed = parse_axis(axis.text);
    if (!parsed.error.empty()) usage_error(std::string(axis.option) + " '" + axis.text + "': " + parsed.error);
    axis.values = std::move(parsed.values);
  }
  return grid;
}

std::size_t widest(const std::vector<double>& values) {
  std::size_t width = 0;
  for (double value : values) width = std::max(width, csv_number_width(value));
  return width;
}

// The CSV header line: a protocol's parameters in place of s.
std::string csv_header(const Options& options, const StimulusGrid& stimulus) {
  std::string header = options.settle ? CSV_SETTLE_HEADER : CSV_HEADER;
  if (!options.stimulus.empty()) header.replace(0, 3, "r," + stimulus.columns());
  return header;
}

// --count: the triples of the shard and the bytes of its output, exact for
// .npy records, at the most for CSV rows.
void print_count(const Options& options, const Grid& grid, const StimulusGrid& stimulus, const Shard& part) {
  const std::uint64_t rows = part.end - part.begin;
  const auto shown = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
  if (options.npy) {
    const std::size_t points = options.steps + 1;
    const std::uint64_t header = options.shard == 1 ? npy_header(grid.size(), points).size() : 0;
    std::printf("%llu triples, %llu bytes\n", shown(rows), shown(header + rows * npy_record_bytes(points)));
    return;
  }
  const std::uint64_t header = options.shard == 1 ? csv_header(options, stimulus).size() : 0;
  // --settle adds a comma and a time of at most 24 characters to each row.
  const std::uint64_t settle_column = options.settle ? rows * 25 : 0;
  // A protocol's parameters in place of s, with their commas.
  std::size_t s_width = widest(grid.s);
  if (!options.stimulus.empty()) {
    s_width = stimulus.values.size() - 1;
    for (const std::vector<double>& values : stimulus.values) s_width += widest(values);
  }
  const std::uint64_t bytes =
      header + settle_column + csv_rows_bytes_at_most(rows, widest(grid.r), s_width, widest(grid.x0));
  std::printf("%llu triples, at most %llu bytes\n", shown(rows), shown(bytes));
}

// What one chunk writes: CSV rows, or .npy records.
struct ChunkOutput {
  std::string text;
  NpyRecords records;
};

// Chunks of consecutive triples are computed by the threads in any order and
// written by the main thread in grid order; at most window chunks wait, each
// in slot chunk % window. A thread computes into the slot itself: the chunk
// window places before it has been written by then.
struct Sweep {
  const Options& options;
  const Grid& grid;
  const StimulusGrid& stimulus;
  Shard part;
  std::uint64_t chunk_size;
  std::uint64_t chunks;
  std::uint64_t window;
  bool progress;  // a progress line on standard error

  std::mutex lock{};
  std::condition_variable changed{};
  std::uint64_t next = 0;     // the next chunk a thread takes
  std::uint64_t written = 0;  // chunks written so far
  bool stop = false;          // the output failed: threads take no more chunks
  std::vector<ChunkOutput> slots{};
  std::vector<bool> ready{};
  std::vector<bool> computed{};  // false: the slot's memory was not there
  std::chrono::steady_clock::time_point last_progress{};
};

// Computes chunk into out; false when the memory for it is not there.
bool compute_chunk(const Sweep& sweep, std::uint64_t chunk, ChunkOutput& out) {
  const std::uint64_t first = sweep.part.begin + chunk * sweep.chunk_size;
  const std::size_t count = static_cast<std::size_t>(std::min(sweep.chunk_size, sweep.part.end - first));
  std::vector<double> r(count), s(count), x0(count);
  for (std::size_t i = 0; i < count; ++i) sweep.grid.triple(first + i, r[i], s[i], x0[i]);
  if (sweep.options.npy) {
    if (!out.records.reserve(static_cast<std::size_t>(sweep.chunk_size), sweep.options.steps)) return false;
    check(compute_npy_records(out.records, count, r.data(), s.data(), x0.data()));
    return true;
  }
  std::string& bytes = out.text;
  bytes.clear();
  std::vector<double> x_end(count), dxdt_end(count), settle_time;
  std::vector<unsigned char> unstable(count);
  // Under --stimulus s[i] is the number of run i's protocol: its knots, the
  // CSV columns of its parameters, and its last s, whose steady states the
  // end is compared with.
  const bool protocols = !sweep.options.stimulus.empty();
  std::vector<std::vector<double>> knot_t, knot_s;
  std::vector<std::string> columns;
  std::vector<bswitch_protocol> stimulus;
  std::vector<std::size_t> protocol_of(protocols ? count : 0);
  if (protocols) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i == 0 || s[i] != s[i - 1]) {
        const auto index = static_cast<std::uint64_t>(s[i]);
        knot_t.emplace_back();
        knot_s.emplace_back();
        sweep.stimulus.knots(index, knot_t.back(), knot_s.back());
        std::string shown;
        for (double v : sweep.stimulus.parameters(index)) {
          if (!shown.empty()) shown += ',';
          append_number(shown, v);
        }
        columns.push_back(std::move(shown));
      }
      protocol_of[i] = knot_t.size() - 1;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t p = protocol_of[i];
      stimulus.push_back(bswitch_protocol{knot_t[p].data(), knot_s[p].data(), knot_t[p].size()});
    }
  }
  const double* const constant_s = protocols ? nullptr : s.data();
  const bswitch_protocol* const protocol = protocols ? stimulus.data() : nullptr;
  if (sweep.options.settle) {
    // Settled: near a stable state (within BSWITCH_SETTLED_STATE * max(1, |x|)) with |dx/dt| <= --tolerance.
    settle_time.resize(count);
    check(bswitch_run_settle(count, r.data(), constant_s, protocol, x0.data(), sweep.options.steps,
                             BSWITCH_SETTLED_STATE, sweep.options.tolerance, x_end.data(), dxdt_end.data(),
                             settle_time.data(), unstable.data(), 1));
  } else {
    check(bswitch_run_final_states(count, r.data(), constant_s, protocol, x0.data(), 0, sweep.options.steps,
                                   x_end.data(), dxdt_end.data(), unstable.data(), 1));
  }
  if (protocols) {
    for (std::size_t i = 0; i < count; ++i) s[i] = knot_s[protocol_of[i]].back();
  }
  bytes.reserve(count * 96);
  SteadyStates states;
  double states_r = NAN, states_s = NAN;
  for (std::size_t i = 0; i < count; ++i) {
    // x0 varies fastest: the steady states of one (r, s) serve a run of rows.
    if (!(r[i] == states_r && s[i] == states_s)) {
      states = steady_states_of(r[i], s[i]);
      states_r = r[i];
      states_s = s[i];
    }
    const bool settled =
        sweep.options.settle ? !std::isnan(settle_time[i]) : std::fabs(dxdt_end[i]) < sweep.options.tolerance;
    const double* const time = sweep.options.settle ? &settle_time[i] : nullptr;
    if (protocols) {
      append_csv_row(bytes, r[i], columns[protocol_of[i]], x0[i], x_end[i], dxdt_end[i], settled,
                     nearest_stable(states, x_end[i]), unstable[i] != 0, time);
    } else {
      append_csv_row(bytes, r[i], s[i], x0[i], x_end[i], dxdt_end[i], settled, nearest_stable(states, x_end[i]),
                     unstable[i] != 0, time);
    }
  }
  return true;
}

void compute_chunks(Sweep& sweep) {
  for (;;) {
    std::uint64_t chunk;
    {
      std::unique_lock<std::mutex> hold(sweep.lock);
      sweep.changed.wait(hold, [&] {
        return sweep.stop || sweep.next >= sweep.chunks || sweep.next < sweep.written + sweep.window;
      });
      if (sweep.stop || sweep.next >= sweep.chunks) return;
      chunk = sweep.next++;
    }
    const bool computed = compute_chunk(sweep, chunk, sweep.slots[chunk % sweep.window]);
    std::lock_guard<std::mutex> hold(sweep.lock);
    sweep.computed[chunk % sweep.window] = computed;
    sweep.ready[chunk % sweep.window] = true;
    sweep.changed.notify_all();
  }
}

void show_progress(Sweep& sweep, bool last) {
  if (!sweep.progress) return;
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - sweep.last_progress < std::chrono::milliseconds(200)) return;
  sweep.last_progress = now;
  const std::uint64_t total = sweep.part.end - sweep.part.begin;
  const std::uint64_t done = std::min(total, sweep.written * sweep.chunk_size);
  const double percent = total != 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
  std::fprintf(stderr, "\r%s: %llu of %llu trajectories (%3.0f %%)%s", NAME, static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total), percent, last ? "\n" : "");
}

// Computes the shard on jobs threads and writes it; false with reason when the
// output fails.
bool run_sweep(Sweep& sweep, unsigned jobs, OutputFile& file, std::string& reason) {
  sweep.slots.resize(sweep.window);
  sweep.ready.assign(sweep.window, false);
  sweep.computed.assign(sweep.window, false);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t) {
    try {
      threads.emplace_back([&sweep] { compute_chunks(sweep); });
    } catch (const std::system_error&) {
      break;  // fewer threads; with none, the main thread computes each chunk itself
    }
  }
  bool ok = true;
  for (std::uint64_t chunk = 0; chunk < sweep.chunks && ok; ++chunk) {
    ChunkOutput& out = sweep.slots[chunk % sweep.window];
    bool computed = false;
    if (threads.empty()) {
      computed = compute_chunk(sweep, chunk, out);
    } else {
      std::unique_lock<std::mutex> hold(sweep.lock);
      sweep.changed.wait(hold, [&] { return sweep.ready[chunk % sweep.window]; });
      computed = sweep.computed[chunk % sweep.window];
    }
    // The slot is written from where it was computed, and only then given back.
    if (!computed) {
      reason = platform::system_error_text(ENOMEM);
      ok = false;
    } else if (sweep.options.npy) {
      ok = write_npy_records(file.descriptor, out.records, reason);
    } else {
      ok = platform::write_output(file, out.text.data(), out.text.size(), reason);
    }
    {
      std::lock_guard<std::mutex> hold(sweep.lock);
      sweep.ready[chunk % sweep.window] = false;
      sweep.written = chunk + 1;
      if (!ok) sweep.stop = true;
      sweep.changed.notify_all();
    }
    show_progress(sweep, false);
  }
  for (auto& thread : threads) thread.join();
  if (ok) show_progress(sweep, true);
  return ok;
}

}  // namespace

int sweep_tool_main(int argc, char** argv) {
  const Options options = parse_arguments(argc, argv);
  // Every signal that would end the tool removes its temporary first. A write
  // beyond the file size limit or into a closed pipe fails with a reason,
  // reported like any other, instead of ending the process.
  std::string reason;
  if (!platform::catch_terminating_signals(reason)) failure("cannot catch the signals that end it: " + reason);
  StimulusGrid stimulus;
  const Grid grid = make_grid(options, stimulus);
  const std::uint64_t total = grid.size();
  const Shard part = shard_of(total, options.shard, options.shards);
  if (options.count) {
    print_count(options, grid, stimulus, part);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      failure("cannot write standard output: " + platform::system_error_text(errno));
    }
    return 0;
  }
  unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  // Whole trajectories are written by one thread, and two computing threads
  // keep it busy: more only compete with it for the cores and the caches
  // (100,000 runs to /dev/shm took 0.83 s on two threads, 1.39 s on eight, on
  // a shared 8-core machine; bench/npy_output.sh).
  if (options.npy && options.jobs == 0) jobs = std::min(jobs, 2u);

  OutputFile file;
  const std::string shown = options.output.empty() ? "standard output" : options.output;
  if (!platform::open_output(file, options.output, reason)) failure("cannot write " + shown + ": " + reason);
  // The first shard starts the whole output: the CSV header line, or the .npy
  // header for every record of every shard.
  bool ok = true;
  if (options.shard == 1) {
    const std::string header = options.npy ? npy_header(total, options.steps + 1) : csv_header(options, stimulus);
    ok = platform::write_output(file, header.data(), header.size(), reason);
  }
  // A progress line only for a person watching a terminal, and never into
  // rows that go to a terminal.
  const auto is_terminal = [](platform::StdStream stream) {
    return platform::file_type(platform::std_handle(stream)) == platform::FileType::character;
  };
  // A chunk of a .npy file holds about 128 runs of the default length, at least one run.
  const std::uint64_t chunk_size =
      options.npy ? std::max<std::uint64_t>(1, 128 * std::uint64_t{BSWITCH_POINTS} / (options.steps + 1)) : 2048;
  Sweep sweep{.options = options,
              .grid = grid,
              .stimulus = stimulus,
              .part = part,
              .chunk_size = chunk_size,
              .chunks = (part.end - part.begin + chunk_size - 1) / chunk_size,
              .window = 2 * static_cast<std::uint64_t>(jobs) + 2,
              .progress = is_terminal(platform::StdStream::error) && !platform::output_is_terminal(file)};
  ok = ok && run_sweep(sweep, jobs, file, reason);
  if (ok && platform::commit_output(file, reason)) return 0;
  platform::abandon_output(file);
  failure("cannot write " + shown + ": " + reason);
}
