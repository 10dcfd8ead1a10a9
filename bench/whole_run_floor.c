/* The system-call floor of one run: the same prompts, reads, opens, 1006 record
 * writes and two truncations as bistable-switch, with fixed bytes instead of any
 * parsing, arithmetic or formatting. Standard input must be a regular file.
 * Built natively it makes the program's Linux system calls; cross-built with
 * mingw-w64 (bench/wine_start_up.sh) the Win32 calls of the Windows build. */
#include <string.h>

#ifdef _WIN32
#include <windows.h>

typedef HANDLE File;
#define NO_FILE INVALID_HANDLE_VALUE

static File standard(int which) { return GetStdHandle(which == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE); }
static void put(File f, const char *bytes, size_t count) {
  DWORD done;
  WriteFile(f, bytes, (DWORD)count, &done, NULL);
}
static long get(File f, char *bytes, size_t count) {
  DWORD got = 0;
  return ReadFile(f, bytes, (DWORD)count, &got, NULL) ? (long)got : -1;
}
static void step_back(File f, long count) { SetFilePointer(f, -count, NULL, FILE_CURRENT); }
static File open_trajectory(void) {
  char path[MAX_PATH];
  GetFullPathNameA("trajecto.dat", sizeof path, path, NULL);
  File f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
  if (f != NO_FILE) GetFileType(f);
  return f;
}
static void cut_here(File f) { SetEndOfFile(f); }
static void empty_file(File f) { SetEndOfFile(f); }
static void seek_end(File f) { SetFilePointer(f, 0, NULL, FILE_END); }
static void seek_start(File f) { SetFilePointer(f, 0, NULL, FILE_BEGIN); }
static void close_file(File f) { CloseHandle(f); }
#else
#include <fcntl.h>
#include <unistd.h>

typedef int File;
#define NO_FILE (-1)

static File standard(int which) { return which; }
static void put(File f, const char *bytes, size_t count) { (void)!write(f, bytes, count); }
static long get(File f, char *bytes, size_t count) { return (long)read(f, bytes, count); }
static void step_back(File f, long count) { lseek(f, -(off_t)count, SEEK_CUR); }
static File open_trajectory(void) { return open("trajecto.dat", O_RDWR | O_CREAT | O_CLOEXEC, 0666); }
static void cut_here(File f) { (void)!ftruncate(f, lseek(f, 0, SEEK_CUR)); }
static void empty_file(File f) { (void)!ftruncate(f, 0); }
static void seek_end(File f) { lseek(f, 0, SEEK_END); }
static void seek_start(File f) { lseek(f, 0, SEEK_SET); }
static void close_file(File f) { close(f); }
#endif

static void say(const char *text) { put(standard(1), text, strlen(text)); }

/* One line from a redirected file: read a block, then give back what follows the line feed. */
static void read_line(void) {
  char block[512];
  long got = get(standard(0), block, sizeof block);
  if (got <= 0) return;
  char *lf = memchr(block, '\n', (size_t)got);
  if (lf) step_back(standard(0), (long)((block + got) - (lf + 1)));
}

int main(void) {
  static const char row[] = "     0   0.0000 0.500000E+00\r\n";
  say(" Velmora - biochemical switch\r\n");
  say(" Computes individual trajectory\r\n");
  say(" Degradation r\r\n");
  read_line();
  say(" Stimulus concentration s\r\n");
  read_line();
  say(" Initial value of x\r\n");
  read_line();

  File f = open_trajectory();
  if (f == NO_FILE) return 1;
  empty_file(f);
  seek_start(f);
  for (int i = 0; i < 5; ++i) {
    put(f, " # header record\r\n", 18);
    if (i == 0) cut_here(f);
  }
  close_file(f);

  f = open_trajectory();
  if (f == NO_FILE) return 1;
  seek_end(f);
  for (int i = 0; i <= 1000; ++i) {
    put(f, row, sizeof row - 1);
    if (i == 0) cut_here(f);
  }
  close_file(f);
  return 0;
}
