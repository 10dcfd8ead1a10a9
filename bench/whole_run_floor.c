/* The system-call floor of one run: the same prompts, reads, opens, 1006 record
 * writes and two truncations as bistable-switch, with fixed bytes instead of any
 * parsing, arithmetic or formatting. Standard input must be a regular file. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static void say(const char *text) { (void)!write(1, text, strlen(text)); }

/* One line from a redirected file: read a block, then give back what follows the line feed. */
static void read_line(void) {
  char block[512];
  ssize_t got = read(0, block, sizeof block);
  if (got <= 0) return;
  char *lf = memchr(block, '\n', (size_t)got);
  if (lf) lseek(0, (off_t)((lf + 1) - (block + got)), SEEK_CUR);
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

  int fd = open("trajecto.dat", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  (void)!ftruncate(fd, 0);
  lseek(fd, 0, SEEK_SET);
  for (int i = 0; i < 5; ++i) {
    (void)!write(fd, " # header record\r\n", 18);
    if (i == 0) (void)!ftruncate(fd, lseek(fd, 0, SEEK_CUR));
  }
  close(fd);

  fd = open("trajecto.dat", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  lseek(fd, 0, SEEK_END);
  for (int i = 0; i <= 1000; ++i) {
    (void)!write(fd, row, sizeof row - 1);
    if (i == 0) (void)!ftruncate(fd, lseek(fd, 0, SEEK_CUR));
  }
  close(fd);
  return 0;
}
