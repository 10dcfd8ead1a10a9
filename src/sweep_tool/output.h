// What a sweep writes: CSV rows of end states, or the whole trajectories as
// records of a .npy file; and the file they go to, which appears under its name
// only once it is complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sweep_tool/nearest_stable.h"

inline constexpr const char* CSV_HEADER = "r,s,x0,x_end,dxdt_end,settled,nearest_stable,branch\n";
// With --settle: one more column, the time each run settled (nan when it did not).
inline constexpr const char* CSV_SETTLE_HEADER =
    "r,s,x0,x_end,dxdt_end,settled,nearest_stable,branch,settle_time\n";

// One CSV row; numbers in their shortest form that reads back as the same double.
// settle_time, when not null, is written as a last column.
void append_csv_row(std::string& out, double r, double s, double x0, double x_end, double dxdt_end,
                    bool settled, const NearestStable& nearest, const double* settle_time = nullptr);

// Bytes of one record of the .npy file: r, s, x0, then the points of one run.
inline constexpr std::size_t npy_record_bytes(std::size_t points) { return (3 + points) * sizeof(double); }

// The .npy header (format version 1.0) for records records: a structured array
// with fields r, s, x0 (float64) and x (points float64), little-endian.
std::string npy_header(std::uint64_t records, std::size_t points);

// An output file written under a temporary name in its directory and renamed
// to its own name at the end; standard output when the name is empty.
struct OutputFile {
  std::string name;       // final name, empty for standard output
  std::string temporary;  // the name written to until commit
  std::FILE* stream = nullptr;
};

// Creates the temporary file; false with reason set when it cannot.
bool open_output(OutputFile& file, const std::string& name, std::string& reason);
bool write_output(OutputFile& file, const std::string& bytes, std::string& reason);
// Flushes, closes and renames; false with reason when any of that fails (the
// temporary file is then removed).
bool commit_output(OutputFile& file, std::string& reason);
// Removes the temporary file of an output that will not be completed.
void abandon_output(OutputFile& file);
