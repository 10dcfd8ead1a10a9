/*
 * Copies each triple into heads and has the library put each run's points into points, then writes
 * them to a descriptor with gathered writes taken straight from both buffers. The order is
 * reserve, then compute, then write, and the buffers are kept from chunk to chunk.
 */
#include "sweep_tool/npy_records.h"

#include <new>

#include "bistable_switch.h"
#include "platform/output_file.h"

namespace {

// Pieces a gathered write takes: two a record.
constexpr std::size_t MAX_PIECES = 1024;

}  // namespace

bool NpyRecords::reserve(std::size_t records, std::size_t run_steps) {
  // The buffers are kept when they are large enough and the step count is unchanged. Any change of
  // steps allocates again, even to a smaller size.
  if (records <= capacity && run_steps == steps) return true;
  // new[] of double leaves the values unset: the pages are touched first by the
  // library's writes, not by a clearing pass.
  heads.reset(new (std::nothrow) double[3 * records]);
  points.reset(new (std::nothrow) double[(run_steps + 1) * records]);
  // When either allocation fails, capacity becomes 0 and reserve returns false.
  capacity = heads && points ? records : 0;
  steps = run_steps;
  return capacity != 0;
}

int compute_npy_records(NpyRecords& records, std::size_t count, const double* r, const double* s,
                        const double* x0) {
  records.count = count;
  for (std::size_t i = 0; i < count; ++i) {
    records.heads[3 * i] = r[i];
    records.heads[3 * i + 1] = s[i];
    records.heads[3 * i + 2] = x0[i];
  }
  return bswitch_trajectories(count, r, s, x0, records.steps, records.points.get(), 1);
}

bool write_npy_records(int descriptor, const NpyRecords& records, std::string& reason) {
  platform::WritePiece pieces[MAX_PIECES];
  std::size_t record = 0;
  while (record < records.count) {
    std::size_t used = 0;
    // Each record takes two pieces (its head, then its points), so one write carries at most 512
    // records.
    for (; record < records.count && used + 2 <= MAX_PIECES; ++record) {
      pieces[used++] = {&records.heads[3 * record], 3 * sizeof(double)};
      pieces[used++] = {&records.points[(records.steps + 1) * record], (records.steps + 1) * sizeof(double)};
    }
    if (!platform::write_pieces(descriptor, pieces, used, reason)) return false;
  }
  return true;
}
