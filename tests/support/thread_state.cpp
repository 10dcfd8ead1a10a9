/*
 * Reads Linux /proc files to see what a thread or process is doing at this moment. Each call
 * opens, reads and closes its file and keeps no state.
 */
#include "support/thread_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

long blocked_system_call(pid_t pid, pid_t tid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, file) != nullptr;
  std::fclose(file);
  // "running", or the call's number followed by its arguments.
  if (!read || text[0] < '0' || text[0] > '9') return -1;
  return std::strtol(text, nullptr, 10);
}

bool signal_pending(pid_t pid, int sig) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char line[256];
  unsigned long long mask = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // Bit sig - 1 of this hexadecimal mask is signal sig; for example SIGINT (2) is bit 1.
    if (std::strncmp(line, "ShdPnd:", 7) == 0) mask = std::strtoull(line + 7, nullptr, 16);
  }
  std::fclose(file);
  return ((mask >> (sig - 1)) & 1) != 0;
}
