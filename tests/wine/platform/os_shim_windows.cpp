// The contract test's operating-system helpers on Windows.
#include "support/os_shim.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fstream>
#include <iterator>

namespace os_shim {

namespace {

// How long a child may run before it counts as hanging.
constexpr DWORD CHILD_TIME_LIMIT_MS = 60000;

// The platform layer's Handle carries the Win32 HANDLE's bits unchanged, so make_pipe can hand
// native pipe ends to code written against platform::Handle.
platform::Handle from_native(HANDLE handle) { return reinterpret_cast<platform::Handle>(handle); }

// Quoting keeps a path or argument with spaces as one word when CreateProcessA's command line is
// split in the child.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// NUL is the Windows null device, present under that name everywhere, so opening it reaches a
// character device rather than a disk file.
const char* const CHARACTER_DEVICE = "NUL";

ScratchDir::ScratchDir() {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  static int serial = 0;
  // The process id plus a per-process serial keep two live ScratchDirs, here or in a child run of
  // this program, on different paths; GetTempPathA's result already ends in a backslash.
  path_ = std::string(base) + "bswitch-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(++serial);
  CreateDirectoryA(path_.c_str(), nullptr);
}

// Removes what the tests leave: files (read-only ones too) and directories one
// level deep.
ScratchDir::~ScratchDir() {
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = path_ + "\\" + entry.cFileName;
      // The . and .. entries come back as directories too; removing them fails and is passed over,
      // as is a subdirectory that still holds files.
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryA(name.c_str());
      } else {
        // DeleteFileA refuses a read-only file, so its attribute is cleared first.
        SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(name.c_str());
      }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryA(path_.c_str());
}

bool make_directory(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != FALSE; }

bool make_read_only(const std::string& path) {
  return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
}

std::string current_directory() {
  char name[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(sizeof name, name);
  // GetCurrentDirectoryA returns 0 on failure, or the size needed including the terminator when
  // the buffer is short: a 300-character directory gives 301, not below MAX_PATH, so the result is
  // empty.
  return length > 0 && length < sizeof name ? std::string(name, length) : std::string();
}

bool change_directory(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != FALSE; }

bool make_pipe(platform::Handle* read_end, platform::Handle* write_end) {
  HANDLE reader, writer;
  if (!CreatePipe(&reader, &writer, nullptr, 0)) return false;
  *read_end = from_native(reader);
  *write_end = from_native(writer);
  return true;
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Wine's ntdll.dll exports wine_get_version and the system's does not, so the lookup tells them
  // apart without linking to it.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ChildEnd run_this_program(const std::string& arguments) {
  ChildEnd end;
  ScratchDir dir;
  const std::string out_path = dir.file("child.txt");
  // The file handle must be inheritable, and CreateProcessA must pass TRUE for inheritance, for
  // the child to write both of its output streams into it.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return end;
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string command = quoted(self) + " " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION child{};
  const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &child);
  // The parent's copy is closed at once, whether or not the child started; the file is read back
  // only after the child ends.
  CloseHandle(out);
  if (!started) return end;
  if (WaitForSingleObject(child.hProcess, CHILD_TIME_LIMIT_MS) == WAIT_OBJECT_0) {
    DWORD status = 0;
    end.exited = GetExitCodeProcess(child.hProcess, &status) != FALSE;
    end.status = static_cast<int>(status);
  } else {
    // A child past the time limit is ended and waited for, and end.exited stays false, so a hang
    // shows as not exited rather than as a status.
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  // Read in binary so the child's CR LF line ends reach the caller unchanged.
  std::ifstream in(out_path, std::ios::binary);
  end.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return end;
}

// The read-only attribute binds every user, so a child needs no other user.
ChildEnd run_child(const ChildCase& child, const std::string& argument, ChildUser) {
  return run_this_program(std::string(CHILD_ARGUMENT) + " " + child.name + " " + quoted(argument));
}

}  // namespace os_shim
