// The sweep tool's output. A regular file (or a new name) is written under a
// temporary beside it and renamed over it when complete, so that it never
// holds a partial output; a regular file with several links is written under a
// temporary as well and copied into the file when complete, so that its links
// stay one file; anything else is written as it is, never replaced.
#include "platform/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/linux/system_calls.h"

namespace platform {

namespace {

// Links followed at the most before the name counts as a loop (as the system does).
constexpr int MAX_LINKS = 40;
// Resolutions tried at the most when the name changes between the look and the open.
constexpr int MAX_ATTEMPTS = 4;
constexpr const char* TEMPORARY_END = ".part";
constexpr std::size_t RANDOM_DIGITS = 8;
// The byte of a linked output whose lock orders the sweeps that copy into it:
// far beyond any data, and beside the byte the program claims its files by.
constexpr off_t LINKED_LOCK_BYTE = INT64_MAX - 0xffff + 3;
// A copy into a linked file moves at most this much per call.
constexpr std::size_t COPY_PIECE = std::size_t{1} << 30;
// iovec entries a gathered write takes at the most.
#ifdef IOV_MAX
constexpr std::size_t MAX_PIECES = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
constexpr std::size_t MAX_PIECES = 16;
#endif

// ---------------------------------------------------------------------------
// The terminating signals, one table. KILL and STOP cannot be caught; the
// real-time signals, whose numbers the C library decides at run time, follow
// these.
constexpr int NAMED_TERMINATING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP,   SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,   SIGXFSZ,   SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS,
};

// The temporary the signals remove. Only a handler reads this while it is
// armed; it is set and cleared with the signals held.
struct ArmedTemporary {
  volatile sig_atomic_t armed = 0;
  int directory = -1;
  char name[NAME_MAX + 1] = {};
};
ArmedTemporary armed_temporary;

sigset_t terminating_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : terminating_signals()) sigaddset(&set, signal_number);
  return set;
}

// Nothing is left to do when the removal fails: the process ends all the same.
extern "C" void remove_temporary_and_end(int signal_number, siginfo_t* info, void*) {
  // A write to a pipe without a reader or beyond the file size limit raises
  // these on the writing thread, from this process: the write then fails with
  // its reason, which is reported like any other.
  if ((signal_number == SIGPIPE || signal_number == SIGXFSZ) && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == getpid()) {
    return;
  }
  if (armed_temporary.armed) system_calls.unlinkat(armed_temporary.directory, armed_temporary.name, 0);
  // The signal is blocked while its handler runs: it ends the process by its
  // default action once the handler returns, so the caller sees the signal.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Holds the terminating signals on the calling thread for its lifetime, so
// that a temporary is never created, renamed or copied without the handler
// knowing. error() is the error number when the mask could not be set.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = terminating_set();
    error_ = system_calls.pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() {
    if (error_ == 0) system_calls.pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  int error() const { return error_; }

 private:
  sigset_t old_{};
  int error_ = 0;
};

void arm(int directory, const std::string& name) {
  std::memcpy(armed_temporary.name, name.c_str(), name.size() + 1);
  armed_temporary.directory = directory;
  armed_temporary.armed = 1;
}

// ---------------------------------------------------------------------------
// Resolving the name.

struct Resolved {
  OutputKind kind = OutputKind::replace;
  int descriptor = -1;  // descriptor: its number
  std::string path;     // direct: what to open
  std::string folder;   // replace, linked: the folder, without links
  std::string base;     // replace, linked: the name in it
  bool exists = false;  // replace: base is a regular file
  struct stat status {};
};

// The process's own descriptor folder: /proc/PID/fd or /proc/PID/task/TID/fd
// (where /proc/self/fd, /proc/thread-self/fd and /dev/fd lead). 1 for this
// process, 2 for another one, 0 for any other folder.
int descriptor_folder(const std::string& folder) {
  const auto digits_then = [](const std::string& text, std::size_t& at, const char* next) {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    const bool ok = at > start && text.compare(at, std::strlen(next), next) == 0;
    if (ok) at += std::strlen(next);
    return ok;
  };
  if (folder.rfind("/proc/", 0) != 0) return 0;
  std::size_t at = 6;
  const long pid = std::strtol(folder.c_str() + at, nullptr, 10);
  if (!digits_then(folder, at, "/")) return 0;
  if (folder.compare(at, std::string::npos, "fd") != 0) {
    if (folder.compare(at, 5, "task/") != 0) return 0;
    at += 5;
    if (!digits_then(folder, at, "/") || folder.compare(at, std::string::npos, "fd") != 0) return 0;
  }
  return pid == static_cast<long>(getpid()) ? 1 : 2;
}

bool all_digits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Follows name to what it leads to; 0, or the errno of the failure.
int resolve(const std::string& name, Resolved& out) {
  if (name.back() == '/') {
    struct stat status {};
    if (system_calls.stat(name.c_str(), &status) != 0) return errno;
    return S_ISDIR(status.st_mode) ? EISDIR : ENOTDIR;
  }
  std::string path = name;
  for (int links = 0; links <= MAX_LINKS; ++links) {
    const std::size_t slash = path.rfind('/');
    const std::string folder_given = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    out.base = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = system_calls.realpath(folder_given.c_str(), nullptr);
    if (real == nullptr) return errno;
    out.folder = real;
    std::free(real);
    const std::string full = (out.folder == "/" ? "" : out.folder) + "/" + out.base;
    switch (descriptor_folder(out.folder)) {
      case 1:
        if (!all_digits(out.base)) return ENOENT;
        out.kind = OutputKind::descriptor;
        out.descriptor = std::atoi(out.base.c_str());
        return 0;
      case 2:
        out.kind = OutputKind::direct;
        out.path = full;
        return 0;
      default: break;
    }
    if (system_calls.fstatat(AT_FDCWD, full.c_str(), &out.status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return errno;
      out.kind = OutputKind::replace;
      out.exists = false;
      return 0;
    }
    if (S_ISLNK(out.status.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t length = system_calls.readlink(full.c_str(), target.data(), target.size());
      if (length < 0) return errno;
      if (static_cast<std::size_t>(length) >= target.size()) return ENAMETOOLONG;
      target.resize(static_cast<std::size_t>(length));
      path = target.front() == '/' ? target : out.folder + "/" + target;
      continue;
    }
    if (S_ISDIR(out.status.st_mode)) return EISDIR;
    if (!S_ISREG(out.status.st_mode)) {
      out.kind = OutputKind::direct;
      out.path = full;
      return 0;
    }
    out.kind = out.status.st_nlink > 1 ? OutputKind::linked : OutputKind::replace;
    out.exists = true;
    return 0;
  }
  return ELOOP;
}

// ---------------------------------------------------------------------------
// Opening what the name leads to.

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The base of the temporary: base cut so that the whole name fits the folder's
// limit, at a character boundary of UTF-8.
std::string temporary_stem(const std::string& base, long name_max) {
  const std::size_t extra = 1 + 1 + RANDOM_DIGITS + std::strlen(TEMPORARY_END);
  const std::size_t room = name_max > static_cast<long>(extra) ? static_cast<std::size_t>(name_max) - extra : 0;
  if (base.size() <= room) return base;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  return base.substr(0, cut);
}

// Digits for a temporary's name: random ones, or where the system has none to
// give, ones that differ from attempt to attempt and from process to process
// (the name is created exclusively, so a clash only costs another attempt).
unsigned temporary_digits(int attempt) {
  unsigned value = 0;
  if (system_calls.getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(now.tv_nsec) ^
         static_cast<unsigned>(attempt) * 40503u;
}

// The folder that holds the temporary, and the temporary's path.
int temporary_folder(const OutputFile& file) {
  return file.elsewhere.is_open() ? file.elsewhere.get() : file.directory.get();
}

std::string temporary_path(const OutputFile& file) {
  const std::string& folder = file.elsewhere.is_open() ? file.elsewhere_folder : file.folder;
  return (folder == "/" ? "" : folder) + "/" + file.temporary;
}

// Creates the temporary beside file.base (or elsewhere, once that is open),
// readable and writable by its owner only until it is complete; 0 or errno.
int create_temporary(OutputFile& file) {
  long name_max = system_calls.fpathconf(temporary_folder(file), _PC_NAME_MAX);
  if (name_max <= 0 || name_max > NAME_MAX) name_max = NAME_MAX;
  const std::string stem = temporary_stem(file.base, name_max);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char digits[RANDOM_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%08x", temporary_digits(attempt));
    const std::string name = "." + stem + "." + digits + TEMPORARY_END;
    SignalsHeld held;
    // Read as well as written: a linked output copies from it.
    const int fd = system_calls.openat(temporary_folder(file), name.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file.owned.reset(fd);
      file.descriptor = fd;
      file.temporary = name;
      arm(temporary_folder(file), name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Opens a regular file found by resolve, checking that it is still the file
// seen there; 0, errno, or -1 when the name changed and must be resolved again.
int open_regular(OutputFile& file, const Resolved& found) {
  file.target.reset(system_calls.openat(file.directory.get(), found.base.c_str(),
                                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  if (!file.target.is_open()) {
    // A link, a FIFO without a reader, a folder or nothing there now.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == ENOENT) return -1;
    return errno;
  }
  struct stat status {};
  if (system_calls.fstat(file.target.get(), &status) != 0) return errno;
  if (!S_ISREG(status.st_mode) || !same_file(status, found.status)) return -1;
  // A link made or removed since the look decides the way again.
  if ((status.st_nlink > 1) != (found.kind == OutputKind::linked)) return -1;
  file.mode = status.st_mode & 07777;
  file.owner = status.st_uid;
  file.group = status.st_gid;
  return 0;
}

// One attempt at opening what found names; 0, errno, or -1 to resolve again.
int open_resolved(OutputFile& file, const Resolved& found) {
  file.kind = found.kind;
  if (found.kind == OutputKind::descriptor) {
    file.owned.reset(system_calls.fcntl(found.descriptor, F_DUPFD_CLOEXEC, 3));
    if (!file.owned.is_open()) return errno;
    file.descriptor = file.owned.get();
    const int flags = system_calls.fcntl(file.descriptor, F_GETFL, 0);
    if (flags < 0) return errno;
    if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
    return 0;
  }
  if (found.kind == OutputKind::direct) {
    int fd = -1;
    do {
      fd = system_calls.open(found.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    file.owned.reset(fd);
    file.descriptor = fd;
    struct stat status {};
    if (system_calls.fstat(fd, &status) != 0) return errno;
    return S_ISREG(status.st_mode) ? -1 : 0;
  }
  file.directory.reset(system_calls.open(found.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!file.directory.is_open()) return errno;
  file.folder = found.folder;
  file.base = found.base;
  file.existed = found.exists;
  if (found.exists) {
    const int opened = open_regular(file, found);
    if (opened != 0) return opened;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    file.mode = 0666 & ~mask;
  }
  const int created = create_temporary(file);
  if (created == 0 || found.kind != OutputKind::linked || (created != EACCES && created != EPERM && created != EROFS)) {
    return created;
  }
  // A linked file is copied into, not renamed over: one that may be written in
  // a folder that may not takes its temporary from the system's folder for them.
  const char* chosen = std::getenv("TMPDIR");
  file.elsewhere_folder = chosen != nullptr && chosen[0] == '/' ? chosen : "/tmp";
  file.elsewhere.reset(system_calls.open(file.elsewhere_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!file.elsewhere.is_open()) return created;
  return create_temporary(file);
}

void disarm_and_remove(OutputFile& file) {
  SignalsHeld held;
  if (!file.temporary.empty()) system_calls.unlinkat(temporary_folder(file), file.temporary.c_str(), 0);
  file.temporary.clear();
  armed_temporary.armed = 0;
}

// The temporary's owner and mode become the output's; a group or owner that
// cannot be given drops the set-user and set-group bits with it.
int give_mode(const OutputFile& file) {
  mode_t mode = file.mode;
  struct stat status {};
  if (system_calls.fstat(file.descriptor, &status) != 0) return errno;
  if (file.existed && (status.st_uid != file.owner || status.st_gid != file.group) &&
      system_calls.fchown(file.descriptor, file.owner, file.group) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (system_calls.fchown(file.descriptor, static_cast<uid_t>(-1), file.group) != 0) {
      mode &= ~static_cast<mode_t>(S_ISGID);
    }
  }
  return system_calls.fchmod(file.descriptor, mode) == 0 ? 0 : errno;
}

// Whether the name still leads to the file held open (for an output that
// existed) or to nothing (for a new one); 0, errno, or -1 with reason set.
int name_unchanged(const OutputFile& file, std::string& reason) {
  struct stat now {};
  const bool there = system_calls.fstatat(file.directory.get(), file.base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!there && errno != ENOENT) return errno;
  struct stat held {};
  if (file.existed && system_calls.fstat(file.target.get(), &held) != 0) return errno;
  if (file.existed ? !(there && same_file(now, held)) : there) {
    reason = file.existed ? "replaced or removed by another program while the sweep ran"
                          : "created by another program while the sweep ran";
    return -1;
  }
  return 0;
}

// Renames the complete temporary over the name, once it is sure the name still
// leads where it did; 0, errno, or -1 with reason set.
int rename_over(OutputFile& file, std::string& reason) {
  const int unchanged = name_unchanged(file, reason);
  if (unchanged != 0) return unchanged;
  SignalsHeld held;
  const int folder = file.directory.get();
  int renamed = -1;
  if (!file.existed) {
    // A name that appeared since the check above is not replaced either.
    renamed = system_calls.renameat2(folder, file.temporary.c_str(), folder, file.base.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EEXIST) {
      reason = "created by another program while the sweep ran";
      return -1;
    }
  }
  if (renamed != 0 && (file.existed || errno == EINVAL || errno == ENOSYS)) {
    renamed = system_calls.renameat2(folder, file.temporary.c_str(), folder, file.base.c_str(), 0);
  }
  if (renamed != 0) return errno;
  file.temporary.clear();
  armed_temporary.armed = 0;
  return 0;
}

// Copies size bytes from the start of from to the start of to: by the system
// within the file system, else through a buffer. 0 or errno.
int copy_bytes(int from, int to, off_t size) {
  off64_t in = 0, out = 0;
  bool by_system = true;
  while (out < size) {
    const std::size_t want = static_cast<std::size_t>(size - out) < COPY_PIECE ? static_cast<std::size_t>(size - out)
                                                                               : COPY_PIECE;
    if (by_system) {
      const ssize_t copied = system_calls.copy_file_range(from, &in, to, &out, want, 0);
      if (copied > 0) continue;
      if (copied == 0) return EIO;  // the temporary is shorter than what was written to it
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      // Another file system, or one that cannot: on through a buffer, from where it stopped.
      by_system = false;
      if (system_calls.lseek(from, in, SEEK_SET) < 0 || system_calls.lseek(to, out, SEEK_SET) < 0) return errno;
    }
    static char buffer[1 << 16];
    const ssize_t got = system_calls.read(from, buffer, want < sizeof buffer ? want : sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = system_calls.write(to, buffer + put, static_cast<std::size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return errno;
      put += wrote;
    }
    in += got;
    out += got;
  }
  return 0;
}

// Copies the complete temporary into the linked file, under the lock that
// other sweeps onto it wait for, with the terminating signals held from the
// first byte changed to the last; 0, errno, or -1 with reason set.
int copy_into_linked(OutputFile& file, std::string& reason) {
  const int target = file.target.get();
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = LINKED_LOCK_BYTE;
  lock.l_len = 1;
  // Signals are taken while it waits: the file is not touched yet.
  while (system_calls.fcntl_lock(target, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  const int unchanged = name_unchanged(file, reason);
  if (unchanged != 0) return unchanged;
  struct stat written {};
  if (system_calls.fstat(file.descriptor, &written) != 0) return errno;
  const off_t size = written.st_size;
  const SignalsHeld held;
  if (held.error() != 0) return held.error();
  // The room first, beyond the old content, so that a full disk or the file
  // size limit stops the copy before it changes a byte.
  if (size > 0 && system_calls.fallocate(target, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS && errno != EINVAL) {
    return errno;
  }
  int error = copy_bytes(file.descriptor, target, size);
  if (error == 0 && system_calls.ftruncate(target, size) != 0) error = errno;
  if (error == 0 && system_calls.fsync(target) != 0) error = errno;
  if (error != 0) {
    // The old content is gone: the whole output stays in the temporary.
    reason = system_error_text(error) + "; " + file.name + " is incomplete, the whole output is kept in " +
             temporary_path(file);
    file.temporary.clear();
    armed_temporary.armed = 0;
    return -1;
  }
  if (system_calls.unlinkat(temporary_folder(file), file.temporary.c_str(), 0) != 0) {
    reason = system_error_text(errno) + " (" + file.name + " is complete; its temporary " + temporary_path(file) +
             " is left)";
    file.temporary.clear();
    armed_temporary.armed = 0;
    return -1;
  }
  file.temporary.clear();
  armed_temporary.armed = 0;
  return 0;
}

}  // namespace

std::string system_error_text(int error) { return std::strerror(error); }

void Descriptor::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) system_calls.close(fd_);
  fd_ = fd;
}

int Descriptor::close_reporting() {
  if (fd_ < 0) return 0;
  const int fd = release();
  return system_calls.close(fd) == 0 || errno == EINTR ? 0 : errno;
}

bool open_output(OutputFile& file, const std::string& name, std::string& reason) {
  file = OutputFile{};
  file.name = name;
  if (name.empty()) {
    file.descriptor = STDOUT_FILENO;
    return true;
  }
  int error = -1;
  for (int attempt = 0; attempt < MAX_ATTEMPTS && error == -1; ++attempt) {
    Resolved found;
    error = resolve(name, found);
    if (error == 0) error = open_resolved(file, found);
    if (error != 0) {
      abandon_output(file);
      file.name = name;
    }
  }
  if (error == 0) return true;
  // Still changing after every attempt: the name is busy.
  reason = system_error_text(error == -1 ? EBUSY : error);
  return false;
}

bool write_output(OutputFile& file, const char* bytes, std::size_t size, std::string& reason) {
  while (size > 0) {
    const ssize_t written = system_calls.write(file.descriptor, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      reason = system_error_text(errno);
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_pieces(int descriptor, WritePiece* pieces, std::size_t count, std::string& reason) {
  iovec vector[MAX_PIECES];
  while (count > 0) {
    const std::size_t used = count < MAX_PIECES ? count : MAX_PIECES;
    for (std::size_t i = 0; i < used; ++i) vector[i] = {const_cast<void*>(pieces[i].bytes), pieces[i].size};
    const ssize_t written = system_calls.writev(descriptor, vector, static_cast<int>(used));
    if (written < 0) {
      if (errno == EINTR) continue;
      reason = system_error_text(errno);
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= pieces->size) {
      left -= pieces->size;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->bytes = static_cast<const char*>(pieces->bytes) + left;
      pieces->size -= left;
    }
  }
  return true;
}

bool commit_output(OutputFile& file, std::string& reason) {
  if (file.kind == OutputKind::standard) return true;
  int error = 0;
  if (file.kind == OutputKind::replace) {
    // Replacing a file, the new bytes are on the disk before its old ones go:
    // a crash just after the rename leaves one or the other, never an empty file.
    if (file.existed && system_calls.fsync(file.descriptor) != 0) error = errno;
    if (error == 0) error = give_mode(file);
  }
  if (file.kind == OutputKind::linked) {
    error = copy_into_linked(file, reason);
  } else {
    const int closed = file.owned.close_reporting();
    if (error == 0) error = closed;
    if (error == 0 && file.kind == OutputKind::replace) error = rename_over(file, reason);
  }
  if (error > 0) reason = system_error_text(error);
  abandon_output(file);
  return error == 0;
}

void abandon_output(OutputFile& file) {
  if (file.kind == OutputKind::replace || file.kind == OutputKind::linked) disarm_and_remove(file);
  file = OutputFile{};
}

bool output_is_terminal(const OutputFile& file) {
  termios mode{};
  return system_calls.tcgetattr(file.descriptor, &mode) == 0;
}

bool read_whole_file(const std::string& name, std::string& text, std::string& reason) {
  const Descriptor file(system_calls.open(name.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!file.is_open()) {
    reason = system_error_text(errno);
    return false;
  }
  struct stat status {};
  if (system_calls.fstat(file.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
    reason = system_error_text(EISDIR);
    return false;
  }
  text.clear();
  char block[1 << 16];
  for (;;) {
    const ssize_t got = system_calls.read(file.get(), block, sizeof block);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      reason = system_error_text(errno);
      return false;
    }
    text.append(block, static_cast<std::size_t>(got));
  }
}

std::vector<int> terminating_signals() {
  std::vector<int> signals(std::begin(NAMED_TERMINATING_SIGNALS), std::end(NAMED_TERMINATING_SIGNALS));
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) signals.push_back(signal_number);
  return signals;
}

bool catch_terminating_signals(std::string& reason) {
  const sigset_t all = terminating_set();
  for (int signal_number : terminating_signals()) {
    struct sigaction old_action {};
    if (system_calls.sigaction(signal_number, nullptr, &old_action) != 0) {
      reason = system_error_text(errno);
      return false;
    }
    // A signal the process was started ignoring stays ignored (a background
    // job's SIGINT; a pipeline's SIGPIPE, whose write then fails with a reason).
    if (!(old_action.sa_flags & SA_SIGINFO) && old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = remove_temporary_and_end;
    action.sa_mask = all;
    action.sa_flags = SA_SIGINFO;
    if (system_calls.sigaction(signal_number, &action, nullptr) != 0) {
      reason = system_error_text(errno);
      return false;
    }
  }
  return true;
}

void remove_temporary_now() {
  if (armed_temporary.armed) system_calls.unlinkat(armed_temporary.directory, armed_temporary.name, 0);
  armed_temporary.armed = 0;
}

}  // namespace platform
