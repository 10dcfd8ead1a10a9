// The compiler's 128-bit unsigned integer, the one extension the number work
// relies on.
#pragma once

#if !defined(__SIZEOF_INT128__)
#error "Not implemented: the number conversions need a 128-bit unsigned integer type"
#endif

__extension__ typedef unsigned __int128 uint128;
