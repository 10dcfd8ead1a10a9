// Arbitrary bit patterns and requests for the decimal rendering: every result of
// render_significant and render_fixed, made with flush-to-zero and
// denormals-are-zero on as in the main run, must equal the C library's exact
// "%.*e" / "%.*f" conversion made with those modes off.
//
// Input: eight bytes of the binary64 pattern (little-endian), then one byte for
// the count of significant digits and one for the count of places.
#include <cstdint>
#include <cstring>

#include "format/decimal.h"
#include "format/snprintf_reference.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::enable_flush_to_zero();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | data[i];
  const double x = from_bits(bits);
  const int n = size > 8 ? 1 + data[8] % DECIMAL_MAX_SIGNIFICANT : 16;
  const int f = size > 9 ? data[9] % (DECIMAL_MAX_PLACES + 1) : 15;

  if (!(reference_significant(x, n) == render_significant(x, n))) __builtin_trap();
  if (!(reference_fixed(x, f) == render_fixed(x, f))) __builtin_trap();
  return 0;
}
