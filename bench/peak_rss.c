/* Runs a program with this process's standard input and error, its standard
 * output sent to /dev/null, and prints its peak resident set size in kilobytes
 * (ru_maxrss of the child). Usage: peak_rss program [arguments] */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(126);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) >= 126) return 1;
  printf("%ld\n", usage.ru_maxrss);
  return 0;
}
