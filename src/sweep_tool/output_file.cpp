// The file a sweep writes to. A regular file (or a new name) is written under
// a temporary beside it and renamed over it when complete, so that it never
// holds a partial output; anything else is written as it is, never replaced.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "sweep_tool/output.h"

namespace {

// Links followed at the most before the name counts as a loop (as the system does).
constexpr int MAX_LINKS = 40;
// Resolutions tried at the most when the name changes between the look and the open.
constexpr int MAX_ATTEMPTS = 4;
constexpr const char* TEMPORARY_END = ".part";
constexpr std::size_t RANDOM_DIGITS = 8;

std::string reason_of(int error) { return std::strerror(error); }

// ---------------------------------------------------------------------------
// The temporary that SIGINT, SIGTERM and SIGHUP remove. Only the handler reads
// this while it is armed; it is set and cleared with those signals blocked.

constexpr int REMOVING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

struct ArmedTemporary {
  volatile sig_atomic_t armed = 0;
  int directory = -1;
  char name[NAME_MAX + 1] = {};
};
ArmedTemporary armed_temporary;

extern "C" void remove_temporary_and_end(int signal_number) {
  if (armed_temporary.armed) unlinkat(armed_temporary.directory, armed_temporary.name, 0);
  // The signal is blocked while its handler runs: it ends the process by its
  // default action once the handler returns, so the caller sees the signal.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Installs the handler, except for a signal that the process was started
// ignoring (a background job's SIGINT stays ignored).
void install_removing_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal_number : REMOVING_SIGNALS) {
    struct sigaction old_action {};
    if (sigaction(signal_number, nullptr, &old_action) != 0 || old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    for (int other : REMOVING_SIGNALS) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}

// Blocks the removing signals for its lifetime, so that a temporary is never
// created or renamed without the handler knowing.
class RemovingSignalsBlocked {
 public:
  RemovingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : REMOVING_SIGNALS) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~RemovingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  RemovingSignalsBlocked(const RemovingSignalsBlocked&) = delete;
  RemovingSignalsBlocked& operator=(const RemovingSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// ---------------------------------------------------------------------------
// Resolving the name.

struct Resolved {
  OutputKind kind = OutputKind::replace;
  int descriptor = -1;  // descriptor: its number
  std::string path;     // direct: what to open
  std::string folder;   // replace, in_place: the folder, without links
  std::string base;     // replace, in_place: the name in it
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
    if (stat(name.c_str(), &status) != 0) return errno;
    return S_ISDIR(status.st_mode) ? EISDIR : ENOTDIR;
  }
  std::string path = name;
  for (int links = 0; links <= MAX_LINKS; ++links) {
    const std::size_t slash = path.rfind('/');
    const std::string folder_given = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    out.base = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(folder_given.c_str(), nullptr);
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
    if (lstat(full.c_str(), &out.status) != 0) {
      if (errno != ENOENT) return errno;
      out.kind = OutputKind::replace;
      out.exists = false;
      return 0;
    }
    if (S_ISLNK(out.status.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t length = readlink(full.c_str(), target.data(), target.size());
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
    out.kind = out.status.st_nlink > 1 ? OutputKind::in_place : OutputKind::replace;
    out.exists = true;
    return 0;
  }
  return ELOOP;
}

// ---------------------------------------------------------------------------
// Opening what the name leads to.

void close_quietly(int& descriptor) {
  if (descriptor >= 0) close(descriptor);
  descriptor = -1;
}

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

// Creates the temporary beside file.base, readable by its owner only until it
// is complete; 0 or errno.
int create_temporary(OutputFile& file) {
  long name_max = fpathconf(file.directory, _PC_NAME_MAX);
  if (name_max <= 0 || name_max > NAME_MAX) name_max = NAME_MAX;
  const std::string stem = temporary_stem(file.base, name_max);
  std::random_device random;
  install_removing_handlers();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char digits[RANDOM_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
    const std::string name = "." + stem + "." + digits + TEMPORARY_END;
    RemovingSignalsBlocked blocked;
    file.descriptor = openat(file.directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.descriptor >= 0) {
      file.temporary = name;
      std::memcpy(armed_temporary.name, name.c_str(), name.size() + 1);
      armed_temporary.directory = file.directory;
      armed_temporary.armed = 1;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Opens a regular file found by resolve, checking that it is still the file
// seen there; 0, errno, or -1 when the name changed and must be resolved again.
int open_regular(OutputFile& file, const Resolved& found) {
  file.target = openat(file.directory, found.base.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.target < 0) {
    // A link, a FIFO without a reader, a folder or nothing there now.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == ENOENT) return -1;
    return errno;
  }
  struct stat status {};
  if (fstat(file.target, &status) != 0) return errno;
  if (!S_ISREG(status.st_mode) || !same_file(status, found.status)) return -1;
  file.mode = status.st_mode & 07777;
  file.owner = status.st_uid;
  file.group = status.st_gid;
  return 0;
}

// One attempt at opening what found names; 0, errno, or -1 to resolve again.
int open_resolved(OutputFile& file, const Resolved& found) {
  file.kind = found.kind;
  if (found.kind == OutputKind::descriptor) {
    file.descriptor = fcntl(found.descriptor, F_DUPFD_CLOEXEC, 3);
    if (file.descriptor < 0) return errno;
    if ((fcntl(file.descriptor, F_GETFL) & O_ACCMODE) == O_RDONLY) return EBADF;
    return 0;
  }
  if (found.kind == OutputKind::direct) {
    do {
      file.descriptor = open(found.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (file.descriptor < 0 && errno == EINTR);
    if (file.descriptor < 0) return errno;
    struct stat status {};
    if (fstat(file.descriptor, &status) != 0) return errno;
    return S_ISREG(status.st_mode) ? -1 : 0;
  }
  file.directory = open(found.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.directory < 0) return errno;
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
  if (found.kind == OutputKind::in_place) {
    file.descriptor = file.target;
    file.target = -1;
    return ftruncate(file.descriptor, 0) == 0 ? 0 : errno;
  }
  return create_temporary(file);
}

void disarm_and_remove(OutputFile& file) {
  RemovingSignalsBlocked blocked;
  if (!file.temporary.empty()) unlinkat(file.directory, file.temporary.c_str(), 0);
  file.temporary.clear();
  armed_temporary.armed = 0;
}

void close_all(OutputFile& file) {
  if (file.kind != OutputKind::standard) close_quietly(file.descriptor);
  close_quietly(file.target);
  close_quietly(file.directory);
}

// The temporary's owner and mode become the output's; a group or owner that
// cannot be given drops the set-user and set-group bits with it.
int give_mode(const OutputFile& file) {
  mode_t mode = file.mode;
  struct stat status {};
  if (fstat(file.descriptor, &status) != 0) return errno;
  if (file.existed && (status.st_uid != file.owner || status.st_gid != file.group) &&
      fchown(file.descriptor, file.owner, file.group) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (fchown(file.descriptor, static_cast<uid_t>(-1), file.group) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  return fchmod(file.descriptor, mode) == 0 ? 0 : errno;
}

// Renames the complete temporary over the name, once it is sure the name still
// leads where it did; 0, errno, or -1 with reason set.
int rename_over(OutputFile& file, std::string& reason) {
  struct stat now {};
  const bool there = fstatat(file.directory, file.base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!there && errno != ENOENT) return errno;
  struct stat held {};
  if (file.existed && fstat(file.target, &held) != 0) return errno;
  if (file.existed ? !(there && same_file(now, held)) : there) {
    reason = file.existed ? "replaced or removed by another program while the sweep ran"
                          : "created by another program while the sweep ran";
    return -1;
  }
  RemovingSignalsBlocked blocked;
  int renamed = -1;
  if (!file.existed) {
    // A name that appeared since the check above is not replaced either.
    renamed = renameat2(file.directory, file.temporary.c_str(), file.directory, file.base.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EEXIST) {
      reason = "created by another program while the sweep ran";
      return -1;
    }
  }
  if (renamed != 0 && (file.existed || errno == EINVAL || errno == ENOSYS)) {
    renamed = renameat(file.directory, file.temporary.c_str(), file.directory, file.base.c_str());
  }
  if (renamed != 0) return errno;
  file.temporary.clear();
  armed_temporary.armed = 0;
  return 0;
}

}  // namespace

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
  reason = reason_of(error == -1 ? EBUSY : error);
  return false;
}

bool write_output(OutputFile& file, const char* bytes, std::size_t size, std::string& reason) {
  while (size > 0) {
    const ssize_t written = write(file.descriptor, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      reason = reason_of(errno);
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool commit_output(OutputFile& file, std::string& reason) {
  if (file.kind == OutputKind::standard) return true;
  int error = 0;
  if (file.kind == OutputKind::replace) {
    // Replacing a file, the new bytes are on the disk before its old ones go:
    // a crash just after the rename leaves one or the other, never an empty file.
    if (file.existed && fsync(file.descriptor) != 0) error = errno;
    if (error == 0) error = give_mode(file);
  }
  const int descriptor = file.descriptor;
  file.descriptor = -1;
  if (close(descriptor) != 0 && errno != EINTR && error == 0) error = errno;
  if (error == 0 && file.kind == OutputKind::replace) error = rename_over(file, reason);
  if (error > 0) reason = reason_of(error);
  abandon_output(file);
  return error == 0;
}

void abandon_output(OutputFile& file) {
  if (file.kind == OutputKind::replace) disarm_and_remove(file);
  close_all(file);
  file = OutputFile{};
}

bool output_is_terminal(const OutputFile& file) { return isatty(file.descriptor) == 1; }
