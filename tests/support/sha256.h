// SHA-256 of a byte string, as lower-case hex (FIPS 180-4), for comparing whole
// outputs with recorded digests.
#pragma once

#include <string>
#include <string_view>

std::string sha256_hex(std::string_view bytes);
