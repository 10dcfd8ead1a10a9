#include "sweep_tool/output.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

static_assert(std::endian::native == std::endian::little, "the .npy records are written as little-endian doubles");

namespace {

void append_number(std::string& out, double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

std::string reason_of(int error) { return std::strerror(error); }

}  // namespace

void append_csv_row(std::string& out, double r, double s, double x0, double x_end, double dxdt_end,
                    bool settled, const NearestStable& nearest, const double* settle_time) {
  append_number(out, r);
  out += ',';
  append_number(out, s);
  out += ',';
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
  out += '\n';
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

bool open_output(OutputFile& file, const std::string& name, std::string& reason) {
  file.name = name;
  if (name.empty()) {
    file.stream = stdout;
    return true;
  }
  const std::size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    file.temporary = directory + "." + base + "." + suffix + ".part";
    // "x": the temporary name is never one that exists already.
    file.stream = std::fopen(file.temporary.c_str(), "wbx");
    if (file.stream != nullptr) {
      std::setvbuf(file.stream, nullptr, _IOFBF, 1 << 20);
      return true;
    }
    if (errno != EEXIST) break;
  }
  reason = reason_of(errno);
  file.temporary.clear();
  return false;
}

bool write_output(OutputFile& file, const std::string& bytes, std::string& reason) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream) == bytes.size()) return true;
  reason = reason_of(errno);
  return false;
}

bool commit_output(OutputFile& file, std::string& reason) {
  if (file.name.empty()) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    reason = reason_of(errno);
    return false;
  }
  errno = 0;
  const bool flushed = std::fflush(file.stream) == 0 && !std::ferror(file.stream);
  int error = errno;
  const bool closed = std::fclose(file.stream) == 0;
  if (flushed && !closed) error = errno;
  file.stream = nullptr;
  if (flushed && closed && std::rename(file.temporary.c_str(), file.name.c_str()) == 0) {
    file.temporary.clear();
    return true;
  }
  if (flushed && closed) error = errno;
  reason = reason_of(error != 0 ? error : EIO);
  abandon_output(file);
  return false;
}

void abandon_output(OutputFile& file) {
  if (file.stream != nullptr && !file.name.empty()) std::fclose(file.stream);
  file.stream = nullptr;
  if (!file.temporary.empty()) std::remove(file.temporary.c_str());
  file.temporary.clear();
}
