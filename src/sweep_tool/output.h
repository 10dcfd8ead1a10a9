// What a sweep writes: CSV rows of end states, or the whole trajectories as
// records of a .npy file; and the file they go to, which appears under its name
// only once it is complete when it is a regular file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/output_file.h"
#include "sweep_tool/nearest_stable.h"

// The last column, unstable, is 1 for a run whose step left the method's
// stability interval (h * f'(x) below -2.785...) at some step, else 0.
inline constexpr const char* CSV_HEADER = "r,s,x0,x_end,dxdt_end,settled,nearest_stable,branch,unstable\n";
// With --settle: one more column before it, the time each run settled (nan when it did not).
inline constexpr const char* CSV_SETTLE_HEADER =
    "r,s,x0,x_end,dxdt_end,settled,nearest_stable,branch,settle_time,unstable\n";

// One CSV row; numbers in their shortest form that reads back as the same double.
// settle_time, when not null, is written before the last column, unstable.
void append_csv_row(std::string& out, double r, double s, double x0, double x_end, double dxdt_end,
                    bool settled, const NearestStable& nearest, bool unstable, const double* settle_time = nullptr);

// The same with the stimulus's columns (protocol parameters, already written
// with their commas) in place of s.
void append_csv_row(std::string& out, double r, const std::string& stimulus, double x0, double x_end,
                    double dxdt_end, bool settled, const NearestStable& nearest, bool unstable,
                    const double* settle_time = nullptr);

// Appends value in its shortest form that reads back exactly ("nan" for any NaN).
void append_number(std::string& out, double value);

// Characters of value in a CSV row.
std::size_t csv_number_width(double value);

// Bytes that rows CSV rows take at the most when their r, s and x0 are at
// most r_width, s_width and x0_width characters wide.
std::uint64_t csv_rows_bytes_at_most(std::uint64_t rows, std::size_t r_width, std::size_t s_width,
                                     std::size_t x0_width);

// Bytes of one record of the .npy file: r, s, x0, then the points of one run.
inline constexpr std::size_t npy_record_bytes(std::size_t points) { return (3 + points) * sizeof(double); }

// The .npy header (format version 1.0) for records records: a structured array
// with fields r, s, x0 (float64) and x (points float64), little-endian.
std::string npy_header(std::uint64_t records, std::size_t points);

// The file the output goes to (platform/output_file.h): it appears under its
// name only once it is complete when it is a regular file.
using platform::OutputFile;
