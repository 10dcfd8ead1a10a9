// Reads axis texts (-r, -s or --x0 values of bistable-switch-sweep), one a line,
// from standard input and writes each axis's values as the hexadecimal bits of
// their doubles, one line an axis ("error: ..." when the text is refused), so
// that a script can compare them with another implementation bit for bit.
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <string>

#include "sweep_tool/grid.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const AxisValues axis = parse_axis(line);
    if (!axis.error.empty()) {
      std::printf("error: %s\n", axis.error.c_str());
      continue;
    }
    const char* separator = "";
    for (double value : axis.values) {
      std::printf("%s%016" PRIx64, separator, std::bit_cast<std::uint64_t>(value));
      separator = " ";
    }
    std::printf("\n");
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
