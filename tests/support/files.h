// Files, temporary directories and descriptors for the tests.
#pragma once

#include <string>
#include <vector>

// The directory for temporary files: TMPDIR when set, otherwise /tmp.
std::string temp_base();

// A new empty directory under temp_base(), removed when the test program ends
// normally.
std::string make_temp_dir();

// The bytes of a regular file; empty for anything else (missing, a directory, a FIFO).
std::string read_whole_file(const std::string& path);
void write_whole_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// Writes all of bytes to fd; aborts when that fails.
void write_all(int fd, const std::string& bytes);

// Reads everything from fd until end of file.
std::string drain(int fd);

// The lines of text split at terminator, each without it (a final piece without
// the terminator is kept as it is, where a comparison will show it).
std::vector<std::string> split_lines(const std::string& text, const std::string& terminator = "\n");

// A fresh directory under temp_base() that any user may write, removed at the
// end of the scope (whatever permissions a test left on it). Tests that run as
// another user need a TMPDIR that user may enter.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A temporary file holding bytes, removed at the end of the scope.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  int open_read() const;  // a new read-only descriptor (close-on-exec)

 private:
  std::string path_;
};
