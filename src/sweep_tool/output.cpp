#include "sweep_tool/output.h"

#include <bit>
#include <charconv>
#include <cmath>

static_assert(std::endian::native == std::endian::little, "the .npy records are written as little-endian doubles");

void append_number(std::string& out, double value) {
  // Every NaN reads "nan", whatever its sign bit and payload.
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

namespace {

// Everything after the stimulus's columns.
void append_row_end(std::string& out, double x0, double x_end, double dxdt_end, bool settled,
                    const NearestStable& nearest, bool unstable, const double* settle_time) {
  append_number(out, x0);
  out += ',';
  append_number(out, x_end);
  out += ',';
  append_number(out, dxdt_end);
  out += settled ? ",1," : ",0,";
  if (nearest.branch == Branch::none) {
    out += "nan";
  } else {
    append_number(out, nearest.x);
  }
  out += ',';
  out += branch_name(nearest.branch);
  if (settle_time != nullptr) {
    out += ',';
    append_number(out, *settle_time);
  }
  out += unstable ? ",1\n" : ",0\n";
}

}  // namespace

void append_csv_row(std::string& out, double r, double s, double x0, double x_end, double dxdt_end,
                    bool settled, const NearestStable& nearest, bool unstable, const double* settle_time) {
  append_number(out, r);
  out += ',';
  append_number(out, s);
  out += ',';
  append_row_end(out, x0, x_end, dxdt_end, settled, nearest, unstable, settle_time);
}

void append_csv_row(std::string& out, double r, const std::string& stimulus, double x0, double x_end,
                    double dxdt_end, bool settled, const NearestStable& nearest, bool unstable,
                    const double* settle_time) {
  append_number(out, r);
  out += ',';
  out += stimulus;
  out += ',';
  append_row_end(out, x0, x_end, dxdt_end, settled, nearest, unstable, settle_time);
}

std::string npy_header(std::uint64_t records, std::size_t points) {
  std::string dict = "{'descr': [('r', '<f8'), ('s', '<f8'), ('x0', '<f8'), ('x', '<f8', (" +
                     std::to_string(points) + ",))], "
                     "'fortran_order': False, 'shape': (" +
                     std::to_string(records) + ",), }";
  // Magic, version, length, then the dictionary padded with spaces and ended
  // by a line feed so that the data starts at a multiple of 64 bytes.
  const std::size_t prefix = 10;
  std::size_t length = dict.size() + 1;
  length += (64 - (prefix + length) % 64) % 64;
  dict.resize(length - 1, ' ');
  dict += '\n';
  std::string header("\x93NUMPY\x01\x00", 8);
  header += static_cast<char>(length & 0xFF);
  header += static_cast<char>(length >> 8);
  return header + dict;
}

std::size_t csv_number_width(double value) {
  std::string text;
  append_number(text, value);
  return text.size();
}

std::uint64_t csv_rows_bytes_at_most(std::uint64_t rows, std::size_t r_width, std::size_t s_width,
                                     std::size_t x0_width) {
  // x_end, dxdt_end and nearest_stable take 24 characters at the most
  // ("-2.2250738585072014e-308"), settled one, the branch four, unstable one,
  // then eight commas and the line feed.
  constexpr std::size_t LONGEST_NUMBER = 24;
  const std::uint64_t row = r_width + s_width + x0_width + 3 * LONGEST_NUMBER + 1 + 4 + 1 + 8 + 1;
  return rows * row;
}
