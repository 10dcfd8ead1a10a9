// Every Windows file and console service the layer calls goes through this one
// table of function pointers. The program fills it with the real services; a
// test build may replace an entry to make that service fail with a chosen
// reason, which is how the failure paths of the layer are tested under wine.
//
// Calling through the table costs one indirect call per service call.
#pragma once

#include <cstddef>

#include "platform/windows/windows_internal.h"

namespace platform {

struct SystemCalls {
  HANDLE(WINAPI* get_std_handle)(DWORD which);
  DWORD(WINAPI* get_file_type)(HANDLE handle);
  DWORD(WINAPI* get_full_path_name)(LPCSTR name, DWORD room, LPSTR buffer, LPSTR* file_part);
  HANDLE(WINAPI* create_file)(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD attributes, HANDLE template_file);
  BOOL(WINAPI* read_file)(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED overlapped);
  BOOL(WINAPI* write_file)(HANDLE handle, LPCVOID bytes, DWORD count, LPDWORD put, LPOVERLAPPED overlapped);
  BOOL(WINAPI* set_file_pointer)(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                 DWORD origin);
  BOOL(WINAPI* set_end_of_file)(HANDLE handle);
  BOOL(WINAPI* close_handle)(HANDLE handle);
  BOOL(WINAPI* get_file_information)(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information);
  BOOL(WINAPI* lock_file)(HANDLE handle, DWORD flags, DWORD reserved, DWORD length_low, DWORD length_high,
                          LPOVERLAPPED where);
  // The run-time library's _access and _write.
  int (*access)(const char* path, int mode);
  int (*write)(int fd, const void* bytes, unsigned int count);
  void* (*realloc)(void* block, std::size_t size);
};

// The table the Windows layer calls through.
extern SystemCalls system_calls;

// The real services, as the table holds them when nothing has replaced an entry.
extern const SystemCalls REAL_SYSTEM_CALLS;

}  // namespace platform
