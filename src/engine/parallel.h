// The library's threads: items 0 .. count-1 taken in chunks by up to jobs
// threads, each in the library's floating-point modes. Every item writes its
// own results, so they do not depend on the threads or the chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/bistable_switch.h"

// Whether jobs is what every call of the library takes: 0 (all cores) or 1 to
// BSWITCH_MAX_JOBS.
inline bool jobs_valid(int jobs) { return jobs >= 0 && jobs <= BSWITCH_MAX_JOBS; }

// Calls work(first, count) over consecutive chunks of at most chunk items that
// together cover 0 .. items-1, on up to jobs threads (0: all cores), and
// returns the sum of what the calls return.
std::uint64_t for_each_chunk(std::size_t items, std::size_t chunk, int jobs,
                             const std::function<std::uint64_t(std::size_t, std::size_t)>& work);

// Sets the library's floating-point modes (round to nearest, flush to zero,
// denormals are zero) for the life of the object, then gives the caller's back.
class LibraryFpModes {
 public:
  LibraryFpModes();
  ~LibraryFpModes();
  LibraryFpModes(const LibraryFpModes&) = delete;
  LibraryFpModes& operator=(const LibraryFpModes&) = delete;

 private:
  std::uint32_t saved_;
};
