// bistable-switch-sweep: its grids, shards and steady states, and the tool run
// as a black box: rows in grid order equal to the library's values whatever the
// threads, shards that concatenate to the whole output, a .npy file that holds
// the trajectories, and its failures.
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bistable_switch.h"
#include "support/files.h"
#include "support/fp_mode.h"
#include "support/process.h"
#include "support/terminal.h"
#include "sweep_tool/grid.h"
#include "sweep_tool/npy_records.h"
#include "sweep_tool/output.h"
#include "sweep_tool/nearest_stable.h"

namespace {

// ---------------------------------------------------------------------------
// Grids and shards.

TEST(SweepGrid, AxesFromValuesListsAndRanges) {
  // Each case pairs an axis text with the exact doubles it must yield. The forms are a single
  // value, a comma list, first:last:count for linear spacing, and log:first:last:count for
  // geometric spacing. The ranges include a descending one, a one-point range that keeps only
  // first, and a log range whose bounds are equal.
  struct Case {
    const char* text;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"0.45", {0.45}},
      {"+1e-3", {1e-3}},
      {"0.4,0.45,-0.5", {0.4, 0.45, -0.5}},
      {"0:1:5", {0.0, 0.25, 0.5, 0.75, 1.0}},
      {"1:0:3", {1.0, 0.5, 0.0}},
      {"0.3:0.7:1", {0.3}},
      // Whole decades are exact, and so is a square root rounded correctly.
      {"log:0.01:100:5", {0.01, 0.1, 1.0, 10.0, 100.0}},
      {"log:1e-3:1e3:7", {1e-3, 1e-2, 0.1, 1.0, 10.0, 100.0, 1000.0}},
      {"log:1:2:3", {1.0, std::sqrt(2.0), 2.0}},
      {"log:3:3:3", {3.0, 3.0, 3.0}},
  };
  for (const Case& c : cases) {
    const AxisValues axis = parse_axis(c.text);
    ASSERT_EQ(axis.error, "") << c.text;
    ASSERT_EQ(axis.values.size(), c.values.size()) << c.text;
    // Comparison is by ==, not within a tolerance, so every point must come out bit for bit as
    // listed. The ASSERT on the size stops a short axis from being read past its end.
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(axis.values[i], c.values[i]) << c.text << " [" << i << "]";
  }
}

// Compares bit patterns rather than values, so +0 and -0 (equal under ==) count as different.
// Identical NaNs also compare equal this way.
std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }

// Bits numpy.linspace gives (numpy 1.24), where a formula of the form
// first + (last - first) * (i / (count - 1)) gives others, and at the edges of
// numpy's formula: a step of zero, signed zeros, one point.
TEST(SweepGrid, LinearRangesHaveNumpysBits) {
  struct Case {
    const char* text;
    std::size_t index;
    std::uint64_t bits;
  };
  // The first four cases pin single points of a 41-point range to exact bit patterns. The
  // "0:5e-324:3" cases step between zero and the smallest subnormal: the middle point must be +0
  // and the last the subnormal, whose bit pattern is 1. The signed-zero cases require a -0 range
  // to start at +0 but end at -0, and a one-point range to be +0 or -0 according to the direction
  // toward last.
  const Case cases[] = {
      {"0:0.2:41", 1, bits_of(0x1.47ae147ae147bp-8)},
      {"0:0.2:41", 2, bits_of(0x1.47ae147ae147bp-7)},
      {"0:0.2:41", 7, bits_of(0x1.1eb851eb851ecp-5)},
      {"0:0.2:41", 40, bits_of(0.2)},
      {"0:5e-324:3", 1, 0},
      {"0:5e-324:3", 2, 1},
      {"-0:-0:3", 0, 0},
      {"-0:-0:3", 2, 0x8000000000000000u},
      {"-0:5:1", 0, 0},
      {"-0:-5:1", 0, 0x8000000000000000u},
  };
  // The ASSERT guards the index before the vector is read, so a short axis fails the test instead
  // of reading out of range.
  for (const Case& c : cases) {
    const AxisValues axis = parse_axis(c.text);
    ASSERT_GT(axis.values.size(), c.index) << c.text;
    EXPECT_EQ(bits_of(axis.values[c.index]), c.bits) << c.text << " [" << c.index << "]";
  }
}

// Each string must give a non-empty error. They cover an empty or non-numeric text, an empty list
// item, inf, nan, a value that overflows a double, a range with two or four fields, a count of
// zero, a negative or fractional count, log bounds of zero or below, an unknown prefix, a doubled
// sign and a leading blank.
TEST(SweepGrid, RejectsWhatIsNotAnAxis) {
  for (const char* bad : {"", "x", "1,,2", "inf", "nan", "1e999", "0:1", "0:1:0", "0:1:-2", "0:1:2.5",
                          "log:0:1:3", "log:-1:1:3", "lin:0:1:3", "0:1:3:4", "1,x", "++1", " 1"}) {
    EXPECT_NE(parse_axis(bad).error, "") << "'" << bad << "'";
  }
}

// With 2 r, 3 s and 2 x0 values, index = (ri * 3 + si) * 2 + xi. Index 1 changes only x0 and index
// 2 moves to the next s. Index 11 = (1 * 3 + 2) * 2 + 1 picks r = 2, s = 30, x0 = 200.
TEST(SweepGrid, ProductOrderHasX0FastestThenSThenR) {
  Grid grid;
  grid.r = {1, 2};
  grid.s = {10, 20, 30};
  grid.x0 = {100, 200};
  ASSERT_EQ(grid.size(), 12u);
  double r, s, x0;
  grid.triple(0, r, s, x0);
  EXPECT_EQ((std::vector<double>{r, s, x0}), (std::vector<double>{1, 10, 100}));
  grid.triple(1, r, s, x0);
  EXPECT_EQ((std::vector<double>{r, s, x0}), (std::vector<double>{1, 10, 200}));
  grid.triple(2, r, s, x0);
  EXPECT_EQ((std::vector<double>{r, s, x0}), (std::vector<double>{1, 20, 100}));
  grid.triple(11, r, s, x0);
  EXPECT_EQ((std::vector<double>{r, s, x0}), (std::vector<double>{2, 30, 200}));
}

TEST(SweepGrid, TriplesFromCsvWithHeaderCommentsAndErrors) {
  // Accepts a header, CR LF endings, blanks after commas, an empty line and a # comment. Listed
  // triples are stored one per index, so size() is the row count (2), not a product of the axes.
  const ListedTriples ok = parse_triples("r,s,x0\r\n0.45, 0.1, 3\n\n# note\n1,2,3\n");
  ASSERT_EQ(ok.error, "");
  ASSERT_EQ(ok.grid.size(), 2u);
  EXPECT_EQ(ok.grid.s[0], 0.1);
  EXPECT_EQ(ok.grid.x0[1], 3.0);
  EXPECT_EQ(parse_triples("1,2,3\n4,5\n").error, "line 2: expected three finite numbers r,s,x0");
  EXPECT_EQ(parse_triples("r,s,x0\nr,s,x0\n").error, "line 2: expected three finite numbers r,s,x0");
  // Only the header r,s,x0 may stand where the first triple would.
  for (const char* first : {"1,2\n3,4,5\n", "x,y,z\n1,2,3\n", "r,s\n1,2,3\n", "r,s,x0,x_end\n1,2,3\n"}) {
    EXPECT_EQ(parse_triples(first).error, "line 1: expected three finite numbers r,s,x0 or the header r,s,x0")
        << first;
  }
  EXPECT_EQ(parse_triples("# made by hand\n\n r ,s, x0 \n1,2,3\n").grid.size(), 1u);
  // Empty input parses to a grid with no triples.
  EXPECT_EQ(parse_triples("").grid.size(), 0u);
}

TEST(SweepGrid, ShardsCoverTheGridInOrderWithoutOverlap) {
  // Totals include 0, one and a prime so that uneven splits are tried. Each shard must begin where
  // the previous one ended, and the last must end at total. Every size is total / n or one more:
  // with total 7 and n 3 the sizes are 2 or 3 and add up to 7.
  for (std::uint64_t total : {0ull, 1ull, 7ull, 100ull, 1000003ull}) {
    for (std::uint64_t n : {1ull, 2ull, 3ull, 8ull, 64ull}) {
      std::uint64_t expected_begin = 0;
      // Shard numbers k run from 1 to n, not from 0.
      for (std::uint64_t k = 1; k <= n; ++k) {
        const Shard part = shard_of(total, k, n);
        ASSERT_EQ(part.begin, expected_begin) << total << " " << k << "/" << n;
        ASSERT_LE(part.end - part.begin, total / n + 1);
        ASSERT_GE(part.end - part.begin, total / n);
        expected_begin = part.end;
      }
      EXPECT_EQ(expected_begin, total);
    }
  }
}

// ---------------------------------------------------------------------------
// Steady states.

TEST(SweepSteadyStates, TheLibrarysStatesWithAFoldNeverStable) {
  // At r = 0.45, s = 0 there are three steady states, and the first listed is 0.
  const SteadyStates bistable = steady_states_of(0.45, 0.0);
  ASSERT_EQ(bistable.count, 3);
  EXPECT_EQ(bistable.x[0], 0.0);
  // At r = 1/2, s = 0 the state 1 is a double root: only 0 is stable.
  const SteadyStates fold = steady_states_of(0.5, 0.0);
  ASSERT_EQ(fold.count, 2);
  EXPECT_EQ(nearest_stable(fold, 1.0).branch, Branch::only);
  EXPECT_EQ(nearest_stable(fold, 1.0).x, 0.0);
  // A NaN parameter leaves no stable state to report, so the branch is none.
  EXPECT_EQ(nearest_stable(steady_states_of(NAN, 0.1), 1.0).branch, Branch::none);
}

TEST(SweepSteadyStates, NearestStableStateAndItsBranch) {
  // From 0.1 the nearest stable state is on the low branch and from 3.0 on the high one, whose
  // value is the third listed state, x[2]. At r = 0.7, s = 0.1 a single stable state is reported
  // as only. A start at NaN or infinity has no nearest state.
  const SteadyStates bistable = steady_states_of(0.45, 0.0);
  EXPECT_EQ(nearest_stable(bistable, 0.1).branch, Branch::low);
  EXPECT_EQ(nearest_stable(bistable, 3.0).branch, Branch::high);
  EXPECT_EQ(nearest_stable(bistable, 3.0).x, bistable.x[2]);
  EXPECT_EQ(nearest_stable(steady_states_of(0.7, 0.1), 5.0).branch, Branch::only);
  EXPECT_EQ(nearest_stable(bistable, NAN).branch, Branch::none);
  EXPECT_EQ(nearest_stable(bistable, INFINITY).branch, Branch::none);
}

// ---------------------------------------------------------------------------
// .npy records written from the library's buffers.

// The records of runs of steps steps from the triples as the file lays them
// out, built one trajectory at a time.
std::string npy_records_of(const std::vector<double>& r, const std::vector<double>& s, const std::vector<double>& x0,
                           std::size_t steps) {
  // Builds the expected .npy record bytes one triple at a time, independently of
  // compute_npy_records. Each record is r, s, x0 followed by the steps + 1 points that
  // bswitch_trajectory writes from record[3] on. npy_record_bytes(steps + 1) gives how many bytes
  // of it go into the file.
  std::string bytes;
  std::vector<double> record(3 + steps + 1);
  for (std::size_t i = 0; i < r.size(); ++i) {
    record[0] = r[i];
    record[1] = s[i];
    record[2] = x0[i];
    EXPECT_EQ(bswitch_trajectory(r[i], s[i], x0[i], steps, &record[3]), BSWITCH_OK);
    bytes.append(reinterpret_cast<const char*>(record.data()), npy_record_bytes(steps + 1));
  }
  return bytes;
}

// A pipe cannot be mapped or sought: the records go through it after what was
// written to it before, in more gathered writes than one (1300 records of runs
// of 1234 steps).
TEST(SweepNpyRecords, ThroughAPipeAfterWhatWasWrittenBeforeInTheFileLayout) {
  // 1300 distinct triples: r rises by 0.001, s repeats with period 97, and x0 cycles through 0,
  // 1.5 and 3.
  std::vector<double> r, s, x0;
  for (int i = 0; i < 1300; ++i) {
    r.push_back(0.3 + 0.001 * i);
    s.push_back(0.0002 * (i % 97));
    x0.push_back((i % 3) * 1.5);
  }
  NpyRecords records;
  // reserve must succeed before compute_npy_records fills the buffers for every triple with
  // 1234-step runs.
  ASSERT_TRUE(records.reserve(r.size(), 1234));
  ASSERT_EQ(compute_npy_records(records, r.size(), r.data(), s.data(), x0.data()), BSWITCH_OK);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string received;
  // The reader runs alongside the writer, because a pipe holds only a bounded amount and a writer
  // without a reader would block. The loop ends when read returns 0 after the write end is closed.
  // It retries on EINTR and stops on any other error.
  std::thread reader([&] {
    char buffer[1 << 16];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
      if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
      if (got < 0 && errno != EINTR) break;
    }
    close(ends[0]);
  });
  const std::string before = "written before";
  // These bytes occupy the pipe before the records, so the records must follow them in order
  // rather than start the stream.
  EXPECT_EQ(write(ends[1], before.data(), before.size()), static_cast<ssize_t>(before.size()));
  std::string reason;
  EXPECT_TRUE(write_npy_records(ends[1], records, reason)) << reason;
  // Closing the write end gives the reader its end of file. join must come before received is
  // read.
  close(ends[1]);
  reader.join();
  // EXPECT_TRUE on == keeps a failure from printing both large strings in full, as EXPECT_EQ
  // would.
  EXPECT_TRUE(received == before + npy_records_of(r, s, x0, 1234));
}

// A write that fails is reported, with its reason, not taken for success.
TEST(SweepNpyRecords, AClosedPipeIsAFailureWithItsReason) {
  const double r = 0.45, s = 0.0, x0 = 3.0;
  NpyRecords records;
  ASSERT_TRUE(records.reserve(1, BSWITCH_STEPS));
  ASSERT_EQ(compute_npy_records(records, 1, &r, &s, &x0), BSWITCH_OK);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With the read end closed, any write to the pipe fails with EPIPE.
  close(ends[0]);
  // SIGPIPE is ignored so that the failing write returns EPIPE instead of killing the test
  // process. The earlier handler is restored at the end.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::string reason;
  EXPECT_FALSE(write_npy_records(ends[1], records, reason));
  // The reason must be the text strerror gives for EPIPE.
  EXPECT_EQ(reason, std::strerror(EPIPE));
  close(ends[1]);
  std::signal(SIGPIPE, previous);
}

// ---------------------------------------------------------------------------
// The tool as a black box.

RunResult sweep(std::vector<std::string> args, const std::string& directory = {}) {
  // Runs the tool built under BSWITCH_SWEEP_BINARY with the given arguments. When directory is not
  // empty it is used as the working directory.
  RunOptions options;
  options.program = BSWITCH_SWEEP_BINARY;
  options.args = std::move(args);
  options.directory = directory;
  return run_program(options);
}

std::vector<std::string> fields_of(const std::string& line) {
  // Splits on every comma with no quoting. An empty line gives one empty field and a trailing
  // comma gives an empty last field. At the last field comma is npos, so substr takes the rest of
  // the line.
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = line.find(',', at);
    fields.push_back(line.substr(at, comma - at));
    if (comma == std::string::npos) return fields;
    at = comma + 1;
  }
}

double read_back(const std::string& text) {
  // Parses the printed number with strtod while an FpModeOff object is in scope. Text that does
  // not parse gives 0.
  FpModeOff off;
  return std::strtod(text.c_str(), nullptr);
}

// 5 r values, 23 s values and 3 x0 values: 345 rows.
const std::vector<std::string> GRID = {"-r", "0.4:0.8:5", "-s", "log:0.001:0.3:23", "--x0", "0,0.5,3"};

TEST(SweepTool, RowsInGridOrderEqualTheLibrarysValuesWhateverTheThreads) {
  std::vector<std::string> one_job = GRID;
  one_job.insert(one_job.end(), {"--jobs", "1"});
  std::vector<std::string> many_jobs = GRID;
  many_jobs.insert(many_jobs.end(), {"--jobs", "7"});
  // The same grid run with 1 and 7 jobs must give byte-identical output and, with one job, nothing
  // on standard error.
  const RunResult a = sweep(one_job);
  const RunResult b = sweep(many_jobs);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.out, b.out);

  const std::vector<std::string> lines = split_lines(a.out);
  // Header plus one row per triple, 1 + 5 * 23 * 3 = 346 lines. Rows follow grid order: r
  // outermost, then s, with x0 fastest.
  ASSERT_EQ(lines.size(), 1 + 5 * 23 * 3);
  EXPECT_EQ(lines[0] + "\n", CSV_HEADER);
  const AxisValues r = parse_axis("0.4:0.8:5");
  const AxisValues s = parse_axis("log:0.001:0.3:23");
  const double x0_values[] = {0.0, 0.5, 3.0};
  std::size_t row = 1;
  for (double rv : r.values) {
    for (double sv : s.values) {
      for (double xv : x0_values) {
        const std::vector<std::string> f = fields_of(lines[row++]);
        // Nine columns: r, s, x0, x_end, dxdt_end, the settled flag, the nearest stable state, its
        // branch, and a last column that is 0 for every run of this grid.
        ASSERT_EQ(f.size(), 9u);
        EXPECT_EQ(f[8], "0");
        // Exact equality means the printed parameters read back to the very doubles the axis
        // parser yields.
        EXPECT_EQ(read_back(f[0]), rv);
        EXPECT_EQ(read_back(f[1]), sv);
        EXPECT_EQ(read_back(f[2]), xv);
        double x_end = 0.0, dxdt_end = 0.0;
        // Recomputes the row's end state with the library for the default run of BSWITCH_STEPS
        // steps.
        bswitch_final_states(1, &rv, &sv, &xv, BSWITCH_STEPS, &x_end, &dxdt_end, 1);
        // Bits are compared so that a NaN end state matches itself and the sign of a zero counts.
        EXPECT_EQ(to_bits(read_back(f[3])), to_bits(x_end)) << lines[row - 1];
        EXPECT_EQ(to_bits(read_back(f[4])), to_bits(dxdt_end)) << lines[row - 1];
        // A row is settled exactly when |dxdt_end| is below 1e-6.
        EXPECT_EQ(f[5], std::fabs(dxdt_end) < 1e-6 ? "1" : "0");
        // The nearest stable state is taken from the run's end state x_end, not from x0.
        const NearestStable nearest = nearest_stable(steady_states_of(rv, sv), x_end);
        EXPECT_EQ(f[7], branch_name(nearest.branch));
        EXPECT_EQ(read_back(f[6]), nearest.x);
      }
    }
  }
}

TEST(SweepTool, StableStateColumnsForTinyRAndJustInsideAFold) {
  // For tiny r the stable state lies near 1/r (about 2.4e159 here).
  const RunResult tiny = sweep({"-r", "4.13e-160", "-s", "2.2e-44", "--x0", "1"});
  ASSERT_EQ(tiny.status, 0) << tiny.err;
  // Row 1 is the only data row. The state is compared as text, so every printed digit must match.
  std::vector<std::string> f = fields_of(split_lines(tiny.out).at(1));
  EXPECT_EQ(f[6], "2.4213075060532687e+159");
  EXPECT_EQ(f[7], "only");
  // Just inside the window of r = 0.45 (its lower fold at s = -0.05251151199588766): two stable
  // states, the high one 4e-8 above the unstable one (the tool's earlier solver put it at
  // 1.1009056466371603, 1.5e-9 off).
  const RunResult inside = sweep({"-r", "0.45", "-s", "-0.05251151199588755", "--x0", "0,3"});
  ASSERT_EQ(inside.status, 0) << inside.err;
  const std::vector<std::string> lines = split_lines(inside.out);
  // The x0 = 0 row ends on the low branch and the x0 = 3 row on the high one.
  EXPECT_EQ(fields_of(lines.at(1))[7], "low");
  f = fields_of(lines.at(2));
  EXPECT_EQ(f[6], "1.100905645113551");
  EXPECT_EQ(f[7], "high");
}

TEST(SweepTool, SettleModeNeverCallsAFoldsGhostSettled) {
  // A run from the fold state of r = 0.45 at the fold's s stays where it is with |dx/dt| about
  // 1e-17: settled by the rate alone, not settled in settle mode, where no stable state is near.
  const std::vector<std::string> args = {"-r", "0.45", "-s", "0.02,0.053695147929601034", "--x0",
                                         "0,0.25528143929659236"};
  // Settle mode is the same grid with --settle 1000 added.
  std::vector<std::string> settle_args = args;
  settle_args.insert(settle_args.end(), {"--settle", "1000"});
  const RunResult fixed = sweep(args);
  const RunResult settle = sweep(settle_args);
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  ASSERT_EQ(settle.status, 0) << settle.err;
  const std::vector<std::string> fixed_lines = split_lines(fixed.out);
  const std::vector<std::string> lines = split_lines(settle.out);
  // Two s values times two x0 values give four rows. Row 4 is the fold's s with the fold's state
  // as x0.
  ASSERT_EQ(lines.size(), 5u);
  // Settle mode has its own header.
  EXPECT_EQ(lines[0] + "\n", CSV_SETTLE_HEADER);
  EXPECT_EQ(fields_of(fixed_lines[4])[5], "1");
  // In the fixed run the fold row counts as settled by its rate, but in settle mode it is not, and
  // its time column holds nan.
  EXPECT_EQ(fields_of(lines[4])[5], "0");
  EXPECT_EQ(fields_of(lines[4])[8], "nan");
  // The runs at s = 0.02 settle at their own state; the time is that of the run's step.
  const std::vector<std::string> settled = fields_of(lines[1]);
  EXPECT_EQ(settled[5], "1");
  EXPECT_EQ(settled[7], "low");
  // Row 1 is s = 0.02, x0 = 0: settled on the low branch, with the settle time written in column
  // 8.
  EXPECT_EQ(settled[8], "30.5");
  // --settle together with --steps, a negative --settle, and --settle with .npy output are each
  // rejected with status 2.
  EXPECT_EQ(sweep({"-r", "0.45", "-s", "0.02", "--x0", "0", "--settle", "10", "--steps", "5"}).status, 2);
  EXPECT_EQ(sweep({"-r", "0.45", "-s", "0.02", "--x0", "0", "--settle", "-1"}).status, 2);
  TempDir dir;
  EXPECT_EQ(sweep({"-r", "0.45", "-s", "0.02", "--x0", "0", "--settle", "10", "-o", dir.file("x.npy")}).status, 2);
}

TEST(SweepTool, ShardsConcatenatedEqualTheWholeOutput) {
  // Each shard k of n runs with k jobs, so thread counts vary between the shards. Both the CSV and
  // the .npy output must join back into the whole file, so the header appears once across the
  // parts.
  TempDir dir;
  for (const char* name : {"out.csv", "out.npy"}) {
    std::vector<std::string> whole_args = GRID;
    whole_args.insert(whole_args.end(), {"-o", dir.file(std::string("whole-") + name)});
    ASSERT_EQ(sweep(whole_args).status, 0);
    const std::string whole = read_whole_file(dir.file(std::string("whole-") + name));
    // An empty whole file would make an empty join pass trivially.
    ASSERT_FALSE(whole.empty());
    for (int n : {2, 4, 9}) {
      std::string joined;
      for (int k = 1; k <= n; ++k) {
        const std::string part = dir.file("part-" + std::to_string(k) + "-" + name);
        std::vector<std::string> args = GRID;
        args.insert(args.end(), {"--shard", std::to_string(k) + "/" + std::to_string(n), "--jobs",
                                 std::to_string(k), "-o", part});
        const RunResult run = sweep(args);
        ASSERT_EQ(run.status, 0) << run.err;
        joined += read_whole_file(part);
      }
      // EXPECT_TRUE on == avoids printing both files when they differ.
      EXPECT_TRUE(joined == whole) << name << " in " << n << " shards";
    }
  }
}

TEST(SweepTool, NpyHoldsTheTrajectoriesInADocumentedLayout) {
  TempDir dir;
  // 2 r values times 3 s values with x0 = 3 give 6 records, written as a .npy file.
  const RunResult run = sweep({"-r", "0.45,0.6", "-s", "0:0.1:3", "--x0", "3", "-o", dir.file("t.npy")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string file = read_whole_file(dir.file("t.npy"));
  ASSERT_GT(file.size(), 10u);
  // The file starts with the 8-byte .npy magic and version 1.0.
  ASSERT_EQ(file.compare(0, 8, std::string("\x93NUMPY\x01\x00", 8)), 0);
  // The header length is a little-endian 16-bit number in bytes 8 and 9. For example, bytes 118
  // and 0 give 118, so the data starts at 10 + 118 = 128, a multiple of 64.
  const std::size_t header_length = static_cast<unsigned char>(file[8]) + 256u * static_cast<unsigned char>(file[9]);
  const std::size_t data = 10 + header_length;
  EXPECT_EQ(data % 64, 0u);
  const std::string header = file.substr(10, header_length);
  // One structured record per triple: three little-endian doubles followed by a field x of 1001
  // doubles.
  EXPECT_NE(header.find("'descr': [('r', '<f8'), ('s', '<f8'), ('x0', '<f8'), ('x', '<f8', (1001,))]"),
            std::string::npos) << header;
  EXPECT_NE(header.find("'shape': (6,)"), std::string::npos) << header;
  // The header, padding included, ends with a newline.
  EXPECT_EQ(header.back(), '\n');
  // The data is exactly six records long, with nothing after it.
  ASSERT_EQ(file.size(), data + 6 * npy_record_bytes(BSWITCH_POINTS));
  const double r_values[] = {0.45, 0.6};
  const double s_values[] = {0.0, 0.05, 0.1};
  std::size_t record = 0;
  for (double rv : r_values) {
    for (double sv : s_values) {
      std::vector<double> stored(3 + BSWITCH_POINTS), expected(BSWITCH_POINTS);
      // Record k holds the k-th triple in grid order, with s fastest here because x0 has one
      // value.
      std::memcpy(stored.data(), file.data() + data + record++ * npy_record_bytes(BSWITCH_POINTS), npy_record_bytes(BSWITCH_POINTS));
      bswitch_trajectory(rv, sv, 3.0, BSWITCH_STEPS, expected.data());
      EXPECT_EQ(stored[0], rv);
      EXPECT_EQ(stored[1], sv);
      EXPECT_EQ(stored[2], 3.0);
      // memcmp compares the trajectory bit for bit, NaNs included.
      EXPECT_EQ(std::memcmp(&stored[3], expected.data(), sizeof(double) * BSWITCH_POINTS), 0);
    }
  }
  // numpy reads it as it is, when it is installed.
  RunOptions python;
  python.program = "/usr/bin/python3";
  // Record 3 is r = 0.6, s = 0, so a['r'][3] is 0.6 and its first point is x0 = 3.0. Point 1000
  // must be the last point, which holds only when each record has 1001 points.
  python.args = {"-c", "import numpy, sys; a = numpy.load(sys.argv[1]); "
                       "print(a.shape, a['x'].shape, a['r'][3], a['x'][3][0], a['x'][5][1000] == a['x'][5][-1])",
                 dir.file("t.npy")};
  const RunResult loaded = run_program(python);
  // The test is skipped only when numpy is missing. Any other failure of python3 fails the
  // expectation below.
  if (loaded.status != 0 && loaded.err.find("No module named 'numpy'") != std::string::npos) {
    GTEST_SKIP() << "numpy is not installed";
  }
  EXPECT_EQ(loaded.out, "(6,) (6, 1001) 0.6 3.0 True\n") << loaded.err;
}

// 700 records: more chunks than one thread's window of buffers, which are
// then computed again in place; the same file from 1 and 3 threads.
TEST(SweepTool, NpyOfManyChunksHoldsTheLibrarysTrajectoriesWhateverTheThreads) {
  TempDir dir;
  // 7 r values times 50 s values times 2 x0 values: 700 records.
  const std::vector<std::string> grid = {"-r", "0.3:0.8:7", "-s", "0:0.3:50", "--x0", "0,3"};
  std::string files[2];
  for (int jobs : {1, 3}) {
    std::vector<std::string> args = grid;
    const std::string name = dir.file("jobs" + std::to_string(jobs) + ".npy");
    args.insert(args.end(), {"--jobs", std::to_string(jobs), "-o", name});
    const RunResult run = sweep(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The 1-job file goes to files[0] and the 3-job file to files[1].
    files[jobs == 1 ? 0 : 1] = read_whole_file(name);
  }
  EXPECT_TRUE(files[0] == files[1]);
  std::vector<double> r, s, x0;
  // The expected triples are rebuilt in the tool's grid order, x0 fastest.
  for (double rv : parse_axis("0.3:0.8:7").values) {
    for (double sv : parse_axis("0:0.3:50").values) {
      for (double xv : {0.0, 3.0}) {
        r.push_back(rv);
        s.push_back(sv);
        x0.push_back(xv);
      }
    }
  }
  // The file must be npy_header's bytes followed by records identical to those npy_records_of
  // builds one trajectory at a time.
  const std::string header = npy_header(r.size(), BSWITCH_POINTS);
  ASSERT_EQ(files[0].size(), header.size() + r.size() * npy_record_bytes(BSWITCH_POINTS));
  EXPECT_EQ(files[0].compare(0, header.size(), header), 0);
  EXPECT_TRUE(files[0].compare(header.size(), std::string::npos, npy_records_of(r, s, x0, BSWITCH_STEPS)) == 0);
}

// --steps: the CSV's ends are those of the library's runs of that length, 1000
// steps is the default run, and a .npy file's longer records start with the
// default run's 1001 points. --jobs 0 means all cores.
TEST(SweepTool, StepsGiveLongerRunsThatStartWithTheDefaultRun) {
  TempDir dir;
  const std::vector<std::string> grid = {"-r", "0.05,0.45", "-s", "0,0.02", "--x0", "0,3"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = grid;
    args.insert(args.end(), extra.begin(), extra.end());
    return sweep(args);
  };
  // The default run must equal an explicit --steps 1000, and --jobs 0 must not change the output.
  const RunResult plain = with({});
  const RunResult thousand = with({"--steps", "1000", "--jobs", "0"});
  const RunResult longer = with({"--steps", "4000"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(thousand.out, plain.out);
  ASSERT_EQ(longer.status, 0) << longer.err;
  const std::vector<std::string> lines = split_lines(longer.out);
  // 2 r values times 2 s values times 2 x0 values give 8 rows plus the header.
  ASSERT_EQ(lines.size(), 9u);
  std::size_t row = 1;
  for (double rv : {0.05, 0.45}) {
    for (double sv : {0.0, 0.02}) {
      for (double xv : {0.0, 3.0}) {
        double x_end = 0.0, dxdt_end = 0.0;
        ASSERT_EQ(bswitch_final_states(1, &rv, &sv, &xv, 4000, &x_end, &dxdt_end, 1), BSWITCH_OK);
        const std::vector<std::string> fields = fields_of(lines[row++]);
        ASSERT_GE(fields.size(), 5u);
        // A 4000-step row's end state and rate must equal the library's 4000-step run exactly.
        EXPECT_EQ(read_back(fields[3]), x_end) << lines[row - 1];
        EXPECT_EQ(read_back(fields[4]), dxdt_end) << lines[row - 1];
      }
    }
  }
  const RunResult npy = with({"--steps", "1500", "-o", dir.file("t.npy")});
  ASSERT_EQ(npy.status, 0) << npy.err;
  const std::string file = read_whole_file(dir.file("t.npy"));
  // The data offset is computed from the little-endian header length, as in the layout test above.
  const std::size_t data = 10 + static_cast<unsigned char>(file[8]) + 256u * static_cast<unsigned char>(file[9]);
  EXPECT_NE(file.find("('x', '<f8', (1501,))"), std::string::npos);
  // A 1500-step run stores 1501 points per record, 8 records in all.
  ASSERT_EQ(file.size(), data + 8 * npy_record_bytes(1501));
  std::vector<double> stored(3 + 1501), expected(BSWITCH_POINTS);
  // Record 7 = (1 * 2 + 1) * 2 + 1 is r = 0.45, s = 0.02, x0 = 3. Its first 1001 points must equal
  // the default run's trajectory.
  std::memcpy(stored.data(), file.data() + data + 7 * npy_record_bytes(1501), npy_record_bytes(1501));
  ASSERT_EQ(bswitch_trajectory(0.45, 0.02, 3.0, BSWITCH_STEPS, expected.data()), BSWITCH_OK);
  EXPECT_EQ(std::memcmp(&stored[3], expected.data(), sizeof(double) * BSWITCH_POINTS), 0);
}

TEST(SweepTool, TriplesFileAndOutputToAFile) {
  TempDir dir;
  // Two triples after the header. The output goes to out.csv, so standard output stays empty.
  write_whole_file(dir.file("in.csv"), "r,s,x0\n0.45,0,3\n0.6,0.03,0\n");
  const RunResult run = sweep({"--triples", dir.file("in.csv"), "-o", dir.file("out.csv")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = split_lines(read_whole_file(dir.file("out.csv")));
  ASSERT_EQ(lines.size(), 3u);
  // The first row's x_end begins with "1.". The second row's fields are printed shortest, as 0.6,
  // 0.03 and 0.
  EXPECT_EQ(lines[1].substr(0, 11), "0.45,0,3,1.");
  EXPECT_EQ(lines[2].substr(0, 11), "0.6,0.03,0,");
  // Nothing but the output is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A trajectory that overflows ends in a NaN, which the CSV writes as nan
// whatever its sign bit (x86-64's default NaN has it set).
TEST(SweepTool, NanIsWrittenWithoutASign) {
  // x0 = 1e300 and -1e300 both overflow at r = 0.45, s = 0.
  const RunResult run = sweep({"-r", "0.45", "-s", "0", "--x0", "1e300,-1e300"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  // Both x_end and dxdt_end must print as plain nan, and no "-nan" may appear anywhere in the
  // output.
  for (const char* start : {"0.45,0,1e+300,nan,nan,", "0.45,0,-1e+300,nan,nan,"}) {
    EXPECT_NE(run.out.find(start), std::string::npos) << start << " in\n" << run.out;
  }
  EXPECT_EQ(run.out.find("-nan"), std::string::npos) << run.out;
}

TEST(SweepTool, BadArgumentsGiveOneLineTheUsageAndStatus2) {
  TempDir dir;
  // The cases are: no arguments, a missing --x0, an unknown option, a bad value, a two-field
  // range, a repeated -r, --jobs out of range, a bad --steps, a bad --shard, a negative
  // --tolerance, --x0 with no value, --triples mixed with an axis, and a triples file with a short
  // row.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-r", "0.45", "-s", "0"},
      {"-r", "0.45", "-s", "0", "--x0", "1", "--bogus"},
      {"-r", "0.45", "-s", "0", "--x0", "abc"},
      {"-r", "0.45", "-s", "0:1", "--x0", "1"},
      {"-r", "0.45", "-r", "0.5", "-s", "0", "--x0", "1"},
      {"-r", "0.45", "-s", "0", "--x0", "1", "--jobs", "-1"},
      {"-r", "0.45", "-s", "0", "--x0", "1", "--jobs", "4097"},
      {"-r", "0.45", "-s", "0", "--x0", "1", "--steps", "-1"},
      {"-r", "0.45", "-s", "0", "--x0", "1", "--steps", "1.5"},
      {"-r", "0.45", "-s", "0", "--x0", "1", "--steps", "1000000001"},
      {"-r", "0.45", "-s", "0", "--x0", "1", "--shard", "3/2"},
      {"-r", "0.45", "-s", "0", "--x0", "1", "--shard", "1"},
      {"-r", "0.45", "-s", "0", "--x0", "1", "--tolerance", "-1"},
      {"-r", "0.45", "-s", "0", "--x0"},
      {"--triples", "in.csv", "-r", "1"},
      {"--triples", dir.file("bad.csv")},
  };
  // bad.csv is written before the loop runs the cases, so the file exists when it is read.
  write_whole_file(dir.file("bad.csv"), "1,2,3\n1,2\n");
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    // Runs inside the temporary directory, so the relative in.csv resolves there.
    const RunResult run = sweep(args, dir.path());
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    const std::vector<std::string> lines = split_lines(run.err);
    ASSERT_GE(lines.size(), 2u) << shown;
    // The first line of standard error starts with the tool's name and the second with the usage
    // text.
    EXPECT_EQ(lines[0].rfind("bistable-switch-sweep: ", 0), 0u) << shown << run.err;
    EXPECT_EQ(lines[1].rfind("usage: bistable-switch-sweep", 0), 0u) << shown << run.err;
  }
}

// Standard output through a shell, for a file size limit or a full device.
RunResult sweep_in_shell(const std::string& command, const std::string& directory) {
  // Under sh -c the word after the command becomes $0 and the tool's path becomes $1, which each
  // command quotes as "$1".
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", command, "sh", BSWITCH_SWEEP_BINARY};
  options.directory = directory;
  return run_program(options);
}

TEST(SweepTool, UnwritableOutputFailsWithAMessageAndLeavesNoFileUnderItsName) {
  TempDir dir;
  // A directory named taken.csv makes opening that name for writing fail with "Is a directory".
  std::filesystem::create_directory(dir.file("taken.csv"));
  struct Case {
    const char* command;
    const char* message;
  };
  // $1 is the tool.
  const Case cases[] = {
      {"\"$1\" -r 0.45 -s 0:1:9 --x0 3 -o missing/out.csv", "cannot write missing/out.csv: No such file or directory"},
      {"\"$1\" -r 0.45 -s 0:1:9 --x0 3 -o taken.csv", "cannot write taken.csv: Is a directory"},
      {"ulimit -f 8; \"$1\" -r 0.45 -s 0:1:9999 --x0 3 -o big.csv", "cannot write big.csv: File too large"},
      {"ulimit -f 8; \"$1\" -r 0.45 -s 0:1:9 --x0 3 -o big.npy", "cannot write big.npy: File too large"},
      {"\"$1\" -r 0.45 -s 0:1:9 --x0 3 >/dev/full", "cannot write standard output: No space left on device"},
  };
  for (const Case& c : cases) {
    const RunResult run = sweep_in_shell(c.command, dir.path());
    // Output failures exit with status 1, apart from usage errors' status 2, and print exactly one
    // message line.
    EXPECT_EQ(run.status, 1) << c.command;
    EXPECT_EQ(run.err, std::string("bistable-switch-sweep: ") + c.message + "\n") << c.command;
    // Only the directory in the way is there: no output, no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.command;
  }
}

TEST(SweepTool, ProgressLineOnlyOnATerminal) {
  TempDir dir;
  const std::string script = dir.file("run.sh");
  // exec replaces the shell, so the tool itself runs on the terminal. It writes out.csv in
  // plan.directory, and owner_all lets the script be executed.
  write_whole_file(script, std::string("#!/bin/sh\nexec '") + BSWITCH_SWEEP_BINARY +
                               "' -r 0.45 -s 0:0.2:3000 --x0 0,3 -o out.csv\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  TerminalPlan plan;
  plan.directory = dir.path();
  plan.program = script;
  TerminalRun run = start_on_terminal(plan);
  ASSERT_GT(run.pid, 0);
  read_to_end(run);
  EXPECT_EQ(wait_for_exit(run.pid), 0);
  // 3000 s values times 2 x0 values make 6000 trajectories. The progress line starts with a
  // carriage return, so it redraws in place.
  EXPECT_NE(run.screen.find("\rbistable-switch-sweep: 6000 of 6000 trajectories (100 %)"), std::string::npos)
      << run.screen;
  const RunResult piped = sweep({"-r", "0.45", "-s", "0:0.2:3000", "--x0", "0,3", "-o", dir.file("b.csv")});
  EXPECT_EQ(piped.status, 0);
  // With standard error not a terminal, no progress line is written, and the output file is the
  // same as the terminal run's.
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(read_whole_file(dir.file("out.csv")), read_whole_file(dir.file("b.csv")));
}

}  // namespace

namespace {

// --stimulus: a grid over a protocol's parameter in place of -s, each row the
// library's end state under that protocol; the stability column.
TEST(SweepTool, StimulusGridRowsEqualTheLibrarysRunsUnderEachProtocol) {
  // --stimulus replaces -s with a triangle protocol whose rate is a log axis of 3 values. With 2
  // x0 values that gives 6 rows, rate outer and x0 inner.
  const RunResult run = sweep({"-r", "0.45", "--stimulus", "triangle low=0 high=0.1 rate=log:1e-3:1e-2:3", "--x0",
                               "0,3", "--steps", "2000", "--jobs", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0],
            "r,triangle_low,triangle_high,triangle_rate,triangle_start,x0,x_end,dxdt_end,settled,nearest_stable,"
            "branch,unstable");
  const AxisValues rates = parse_axis("log:1e-3:1e-2:3");
  std::size_t row = 1;
  for (double rate : rates.values) {
    double t[3], s[3];
    std::size_t knots = 0;
    // Rebuilds the protocol for one rate into t and s, which hold at most 3 knots. knots returns
    // how many were used.
    ASSERT_EQ(bswitch_protocol_triangle(0.0, 0.1, rate, 0.0, t, s, 3, &knots), BSWITCH_OK);
    const bswitch_protocol loop{t, s, knots};
    for (double x0 : {0.0, 3.0}) {
      const std::vector<std::string> f = fields_of(lines[row++]);
      ASSERT_EQ(f.size(), 12u);
      EXPECT_EQ(read_back(f[3]), rate);
      const double r = 0.45;
      double x_end = 0.0, dxdt_end = 0.0;
      // No fixed s is passed: the run follows the protocol over 2000 steps from x0.
      ASSERT_EQ(bswitch_run_final_states(1, &r, nullptr, &loop, &x0, 0, 2000, &x_end, &dxdt_end, nullptr, 1),
                BSWITCH_OK);
      EXPECT_EQ(to_bits(read_back(f[6])), to_bits(x_end)) << lines[row - 1];
      EXPECT_EQ(to_bits(read_back(f[7])), to_bits(dxdt_end)) << lines[row - 1];
      // Column 11, unstable, is 0 for these runs.
      EXPECT_EQ(f[11], "0");
    }
  }
  // The step cannot hold r = 28 and 40: the last column says so.
  const RunResult stiff = sweep({"-r", "27,28,40", "-s", "0.1", "--x0", "0.0036"});
  ASSERT_EQ(stiff.status, 0) << stiff.err;
  const std::vector<std::string> stiff_lines = split_lines(stiff.out);
  ASSERT_EQ(stiff_lines.size(), 4u);
  EXPECT_EQ(fields_of(stiff_lines[1])[8], "0");
  EXPECT_EQ(fields_of(stiff_lines[2])[8], "1");
  EXPECT_EQ(fields_of(stiff_lines[3])[8], "1");
  // Wrong protocols are usage errors.
  for (const char* bad : {"triangle low=0.2 high=0.1 rate=1", "ramp from=0 to=1", "sine amplitude=1",
                          "pulses base=0 height=1 width=1 period=2 count=1.5", "step before=0 after=1 at=2 at=3"}) {
    EXPECT_EQ(sweep({"-r", "0.45", "--stimulus", bad, "--x0", "0"}).status, 2) << bad;
  }
  // -s and --stimulus together are a usage error, and so is --stimulus with .npy output.
  EXPECT_EQ(sweep({"-r", "0.45", "-s", "0", "--stimulus", "step before=0 after=1 at=2", "--x0", "0"}).status, 2);
  TempDir dir;
  EXPECT_EQ(sweep({"-r", "0.45", "--stimulus", "step before=0 after=1 at=2", "--x0", "0", "-o", dir.file("x.npy")})
                .status,
            2);
}

}  // namespace
