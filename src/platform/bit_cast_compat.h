// std::bit_cast where the C++ library lacks it (emscripten 3.1.6's, which the
// WebAssembly build includes this header into every file for): clang's builtin
// is the same operation.
#pragma once

#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
