/*
 * Helpers that give the tests temporary directories and files under TMPDIR or /tmp, read and write
 * whole files, and read or write a descriptor to completion, retrying after EINTR. make_temp_dir
 * adds each directory to one list guarded by a mutex, and the list's static destructor removes
 * them all when the program exits normally. TempDir and TempFile instead remove their own path
 * when they leave scope.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace {

// Removes the temporary directories of this test program when it ends normally
// (not in forked children, which end with _exit).
struct TempDirs {
  // Guards paths, since make_temp_dir may run on several threads at once.
  std::mutex lock;
  std::vector<std::string> paths;
  ~TempDirs() {
    for (const auto& path : paths) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

// A function-local static is built on first use and destroyed at normal exit, but not by _exit, so
// forked children leave the parent's directories in place.
TempDirs& temp_dirs() {
  static TempDirs dirs;
  return dirs;
}

}  // namespace

std::string temp_base() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so the base is never an empty string.
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

std::string make_temp_dir() {
  std::string pattern = temp_base() + "/bswitch-XXXXXX";
  // mkdtemp rewrites the six X characters in place and creates the directory with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  TempDirs& dirs = temp_dirs();
  std::lock_guard<std::mutex> hold(dirs.lock);
  dirs.paths.push_back(pattern);
  return pattern;
}

std::string read_whole_file(const std::string& path) {
  struct stat st {};
  // stat follows symlinks, and a FIFO would block the stream, so anything that is not a regular
  // file yields an empty string, as a missing file does.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat, so a dangling symlink still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write or any error other than EINTR aborts, since no more progress can be made.
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

std::string drain(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return bytes;
}

std::vector<std::string> split_lines(const std::string& text, const std::string& terminator) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty text gives no lines, and a trailing terminator adds no empty line: "a\n\nb" gives
  // {"a","","b"} and "a\nb\n" gives {"a","b"}.
  while (start < text.size()) {
    const std::size_t end = text.find(terminator, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + terminator.size();
  }
  return lines;
}

TempDir::TempDir() {
  std::string pattern = temp_base() + "/bswitch-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  // mkdtemp made the directory 0700; opening it to 0777 lets children running as another user
  // write there.
  chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Write permission is restored first so that remove_all can enter directories a test made
  // unwritable; errors are ignored so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

TempFile::TempFile(const std::string& bytes) {
  std::string pattern = temp_base() + "/bswitch-input-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) std::abort();
  path_ = pattern;
  write_all(fd, bytes);
  close(fd);
}

TempFile::~TempFile() { unlink(path_.c_str()); }

// Close-on-exec keeps this descriptor out of programs that children execute.
int TempFile::open_read() const { return open(path_.c_str(), O_RDONLY | O_CLOEXEC); }
