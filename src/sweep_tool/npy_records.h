// Records of the .npy file of whole trajectories, computed into buffers that
// are reused from chunk to chunk and written from where the library put the
// points: no buffer is cleared and no point is copied before the write.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// Up to capacity records: each one's r, s, x0 side by side in heads, its 1001
// points in points. Neither is cleared when made: every record written was
// filled first.
struct NpyRecords {
  std::size_t capacity = 0;
  std::size_t count = 0;
  std::unique_ptr<double[]> heads;   // 3 * capacity: r, s, x0 of each record
  std::unique_ptr<double[]> points;  // 1001 * capacity

  // Room for capacity records; false when the memory is not there.
  bool reserve(std::size_t records);
};

// Computes count records from the triples (r[i], s[i], x0[i]) on the calling thread.
void compute_npy_records(NpyRecords& records, std::size_t count, const double* r, const double* s,
                         const double* x0);

// Writes the records to stream, after what it holds already: the bytes of
// each record go from the buffers to the descriptor in one gathered write per
// few hundred records. The stream may be any open file, pipe or device; false
// with reason when a write fails.
bool write_npy_records(std::FILE* stream, const NpyRecords& records, std::string& reason);
