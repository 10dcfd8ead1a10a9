// Conversion of a valid numeric token to binary64, rounded to nearest with
// ties to even from the exact value of the text, whatever its length.
#pragma once

#include <string_view>

struct Binary64Conversion {
  double value = 0.0;
  bool overflow = false;  // the value rounds beyond the largest finite binary64
};

// Converts a token that scan_numeric_token accepted as valid. Uses integer
// arithmetic wherever a result could be subnormal, so the floating-point
// modes (flush-to-zero, denormals-are-zero) do not affect the result.
Binary64Conversion text_to_binary64(std::string_view token);
