// Records of the .npy file of whole trajectories, computed into buffers that
// are reused from chunk to chunk and written from where the library put the
// points: no buffer is cleared and no point is copied before the write.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Up to capacity records of runs of steps steps: each one's r, s, x0 side by
// side in heads, its steps + 1 points in points. Neither is cleared when made:
// every record written was filled first.
struct NpyRecords {
  std::size_t capacity = 0;
  std::size_t steps = 0;
  std::size_t count = 0;
  std::unique_ptr<double[]> heads;   // 3 * capacity: r, s, x0 of each record
  std::unique_ptr<double[]> points;  // (steps + 1) * capacity

  // Room for records records of steps steps; false when the memory is not there.
  bool reserve(std::size_t records, std::size_t run_steps);
};

// Computes count records of runs of the reserved steps from the triples
// (r[i], s[i], x0[i]) on the calling thread; the library's status.
int compute_npy_records(NpyRecords& records, std::size_t count, const double* r, const double* s,
                         const double* x0);

// Writes the records to descriptor, after what was written to it before: the
// bytes of each record go from the buffers to the descriptor in one gathered
// write per few hundred records. The descriptor may be any open file, pipe or
// device; false with reason when a write fails.
bool write_npy_records(int descriptor, const NpyRecords& records, std::string& reason);
