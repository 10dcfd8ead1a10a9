// Every Windows file and console service the layer calls goes through this one
// table of function pointers. The program fills it with the real services; a
// test build may replace an entry to make that service fail with a chosen
// reason, which is how the failure paths of the layer are tested under wine.
//
// Calling through the table costs one indirect call per service call.
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/windows/windows_internal.h"

namespace platform {

// The services, one row each: the name of its entry, its type, and the real
// service that fills the entry (system_calls.cpp), so that the table and its
// filling cannot drift apart.
#define BSWITCH_WINDOWS_SYSTEM_CALLS(X)                                                                   \
  X(get_std_handle, HANDLE(WINAPI*)(DWORD which), GetStdHandle)                                            \
  X(get_file_type, DWORD(WINAPI*)(HANDLE handle), GetFileType)                                             \
  X(get_full_path_name, DWORD(WINAPI*)(LPCSTR name, DWORD room, LPSTR buffer, LPSTR* file_part),           \
    GetFullPathNameA)                                                                                      \
  X(create_file,                                                                                           \
    HANDLE(WINAPI*)(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,                \
                    DWORD disposition, DWORD attributes, HANDLE template_file),                            \
    CreateFileA)                                                                                           \
  X(read_file, BOOL(WINAPI*)(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED overlapped), \
    ReadFile)                                                                                              \
  X(write_file,                                                                                            \
    BOOL(WINAPI*)(HANDLE handle, LPCVOID bytes, DWORD count, LPDWORD put, LPOVERLAPPED overlapped),        \
    WriteFile)                                                                                             \
  X(set_file_pointer,                                                                                      \
    BOOL(WINAPI*)(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD origin),           \
    SetFilePointerEx)                                                                                      \
  X(set_end_of_file, BOOL(WINAPI*)(HANDLE handle), SetEndOfFile)                                           \
  X(close_handle, BOOL(WINAPI*)(HANDLE handle), CloseHandle)                                               \
  X(get_file_information, BOOL(WINAPI*)(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information),          \
    GetFileInformationByHandle)                                                                            \
  X(lock_file,                                                                                             \
    BOOL(WINAPI*)(HANDLE handle, DWORD flags, DWORD reserved, DWORD length_low, DWORD length_high,         \
                  LPOVERLAPPED where),                                                                     \
    LockFileEx)                                                                                            \
  /* The run-time library's _access and _write. */                                                        \
  X(access, int (*)(const char* path, int mode), _access)                                                  \
  X(write, int (*)(int fd, const void* bytes, unsigned int count), _write)                                 \
  X(realloc, void* (*)(void* block, std::size_t size), std::realloc)

struct SystemCalls {
#define BSWITCH_SYSTEM_CALL_ENTRY(name, type, real) std::type_identity_t<type> name;
  BSWITCH_WINDOWS_SYSTEM_CALLS(BSWITCH_SYSTEM_CALL_ENTRY)
#undef BSWITCH_SYSTEM_CALL_ENTRY
};

// The table the Windows layer calls through.
extern SystemCalls system_calls;

// The real services, as the table holds them when nothing has replaced an entry.
extern const SystemCalls REAL_SYSTEM_CALLS;

}  // namespace platform
