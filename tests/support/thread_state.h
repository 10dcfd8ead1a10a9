// What a thread is doing right now, read from /proc: the handshake that lets a
// test act once another thread (or a child process) is blocked, instead of
// sleeping and hoping it got there.
#pragma once

#include <sys/types.h>

// The number of the system call in which thread tid of process pid is blocked;
// -1 while it runs, or when it is gone.
long blocked_system_call(pid_t pid, pid_t tid);

// Whether signal sig is pending for process pid as a whole.
bool signal_pending(pid_t pid, int sig);
