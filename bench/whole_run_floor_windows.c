/* The Windows counterpart of whole_run_floor.c: the start-up floor that
 * bench/wine_start_up.sh compares bistable-switch.exe against. The same prompts,
 * reads, opens, 1006 record writes and two truncations, made with the Win32
 * calls the program makes, with fixed bytes instead of any parsing, arithmetic
 * or formatting. Standard input must be a regular file. */
#include <string.h>
#include <windows.h>

static HANDLE out;
static HANDLE in;

static void say(const char *text) {
  DWORD done;
  WriteFile(out, text, (DWORD)strlen(text), &done, NULL);
}

/* One line from a redirected file: read a block, then give back what follows the line feed. */
static void read_line(void) {
  char block[512];
  DWORD got = 0;
  if (!ReadFile(in, block, sizeof block, &got, NULL) || got == 0) return;
  char *lf = memchr(block, '\n', got);
  if (lf) SetFilePointer(in, (LONG)((lf + 1) - (block + got)), NULL, FILE_CURRENT);
}

static HANDLE open_trajectory(void) {
  char path[MAX_PATH];
  GetFullPathNameA("trajecto.dat", sizeof path, path, NULL);
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, NULL);
}

int main(void) {
  static const char row[] = "     0   0.0000 0.500000E+00\r\n";
  DWORD done;
  out = GetStdHandle(STD_OUTPUT_HANDLE);
  in = GetStdHandle(STD_INPUT_HANDLE);
  GetFileType(out);
  GetFileType(in);
  say(" Velmora - biochemical switch\r\n");
  say(" Computes individual trajectory\r\n");
  say(" Degradation r\r\n");
  read_line();
  say(" Stimulus concentration s\r\n");
  read_line();
  say(" Initial value of x\r\n");
  read_line();

  HANDLE file = open_trajectory();
  if (file == INVALID_HANDLE_VALUE) return 1;
  GetFileType(file);
  SetEndOfFile(file);
  for (int i = 0; i < 5; ++i) {
    WriteFile(file, " # header record\r\n", 18, &done, NULL);
    if (i == 0) SetEndOfFile(file);
  }
  CloseHandle(file);

  file = open_trajectory();
  if (file == INVALID_HANDLE_VALUE) return 1;
  GetFileType(file);
  SetFilePointer(file, 0, NULL, FILE_END);
  for (int i = 0; i <= 1000; ++i) {
    WriteFile(file, row, sizeof row - 1, &done, NULL);
    if (i == 0) SetEndOfFile(file);
  }
  CloseHandle(file);
  return 0;
}
