// What a sweep writes: CSV rows of end states, or the whole trajectories as
// records of a .npy file; and the file they go to, which appears under its name
// only once it is complete when it is a regular file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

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

// How the output reaches the name it was given, decided from what the name
// leads to once symbolic links are followed.
enum class OutputKind {
  standard,    // no name: standard output as it is
  descriptor,  // a name in /proc/self/fd or /dev/fd: a copy of that descriptor
  direct,      // a FIFO, a device, anything not a regular file: opened and written, never replaced
  in_place,    // a regular file with more than one link: truncated and written, so its links stay one file
  replace,     // a regular file or a new name: a temporary beside it, renamed over it when complete
};

// The output of one run.
struct OutputFile {
  std::string name;  // as given; empty for standard output
  OutputKind kind = OutputKind::standard;
  int descriptor = -1;  // where the bytes go

  // replace only:
  int directory = -1;      // the folder the name resolves into, held open
  std::string base;        // the resolved name in that folder
  std::string temporary;   // the temporary's name in that folder, empty once renamed or removed
  bool existed = false;    // base was a regular file: its mode and owner are kept
  int target = -1;         // that file, held open to check it is still there at the end
  mode_t mode = 0;         // the mode the output gets
  uid_t owner = 0;
  gid_t group = 0;
};

// Resolves the name and opens the output (for a regular file, its temporary);
// false with reason set when it cannot. With a temporary, SIGINT, SIGTERM and
// SIGHUP remove it and end the process by the same signal.
bool open_output(OutputFile& file, const std::string& name, std::string& reason);
// Writes all of bytes; false with reason when that fails.
bool write_output(OutputFile& file, const char* bytes, std::size_t size, std::string& reason);
inline bool write_output(OutputFile& file, const std::string& bytes, std::string& reason) {
  return write_output(file, bytes.data(), bytes.size(), reason);
}
// Ends the output: a temporary gets the mode (and owner) the output keeps, is
// synced to disk when it replaces a file and renamed over its name. False with
// reason when any of that fails (the temporary is then removed).
bool commit_output(OutputFile& file, std::string& reason);
// Removes the temporary of an output that will not be completed.
void abandon_output(OutputFile& file);
// True when the output goes to a terminal.
bool output_is_terminal(const OutputFile& file);
