// Cost of one row statement on unit 3 against the bare system call it makes.
// Both write 30 bytes to /dev/null, so the difference is the unit lookup, the
// row layout and the record assembly.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "format/row.h"
#include "units/units.h"

namespace {

// Baseline: the row built by hand and written with write(2).
void BM_BuildRowAndWrite(benchmark::State& state) {
  const int fd = open("/dev/null", O_WRONLY);
  char bytes[ROW_LENGTH + 2];
  int it = 0;
  for (auto _ : state) {
    build_row(it % 1001, (it % 1001) * 0.1, 0.5 + it, bytes);
    bytes[ROW_LENGTH] = '\r';
    bytes[ROW_LENGTH + 1] = '\n';
    benchmark::DoNotOptimize(write(fd, bytes, sizeof bytes));
    ++it;
  }
  close(fd);
}
BENCHMARK(BM_BuildRowAndWrite);

// The row layout alone, on the same values: the user-space share of the above.
void BM_BuildRow(benchmark::State& state) {
  char bytes[ROW_LENGTH];
  int it = 0;
  for (auto _ : state) {
    build_row(it % 1001, (it % 1001) * 0.1, 0.5 + it, bytes);
    benchmark::DoNotOptimize(bytes);
    benchmark::ClobberMemory();
    ++it;
  }
}
BENCHMARK(BM_BuildRow);

// The statement the trajectory phase runs 1001 times.
void BM_WriteRowStatement(benchmark::State& state) {
  open_unit(UNIT_TRAJECTORY, "/dev/null", "unknown", "");
  int it = 0;
  for (auto _ : state) {
    write_row(UNIT_TRAJECTORY, it % 1001, (it % 1001) * 0.1, 0.5 + it);
    ++it;
  }
  close_unit(UNIT_TRAJECTORY);
}
BENCHMARK(BM_WriteRowStatement);

// write_record alone against write(2) of the same bytes.
void BM_BareWrite(benchmark::State& state) {
  const int fd = open("/dev/null", O_WRONLY);
  const char bytes[] = "     1   0.1000 0.480357E+00\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(write(fd, bytes, sizeof bytes - 1));
  close(fd);
}
BENCHMARK(BM_BareWrite);

void BM_WriteRecord(benchmark::State& state) {
  open_unit(UNIT_TRAJECTORY, "/dev/null", "unknown", "");
  UnitConnection* connection = acquire_unit(UNIT_TRAJECTORY);
  for (auto _ : state) write_record(*connection, "     1   0.1000 0.480357E+00");
  release_unit(connection);
  close_unit(UNIT_TRAJECTORY);
}
BENCHMARK(BM_WriteRecord);

}  // namespace

BENCHMARK_MAIN();
