// The library's threads and floating-point modes.
#include "engine/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

LibraryFpModes::LibraryFpModes() : saved_(platform::fp_control()) {
  platform::set_fp_control(platform::default_fp_control());
  platform::enable_flush_to_zero();
}

LibraryFpModes::~LibraryFpModes() { platform::set_fp_control(saved_); }

std::uint64_t for_each_chunk(std::size_t items, std::size_t chunk, int jobs,
                             const std::function<std::uint64_t(std::size_t, std::size_t)>& work) {
  const std::size_t chunks = (items + chunk - 1) / chunk;
  std::size_t threads = jobs > 0 ? static_cast<std::size_t>(jobs) : std::thread::hardware_concurrency();
#if defined(__wasm__) && !defined(__EMSCRIPTEN_PTHREADS__)
  // WebAssembly without shared memory (a page that is not cross-origin
  // isolated) has no threads: every job runs on the calling thread.
  threads = 1;
#endif
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(chunks, 1));
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> total{0};
  auto take_chunks = [&] {
    const LibraryFpModes modes;
    std::uint64_t sum = 0;
    for (std::size_t c = next++; c < chunks; c = next++) {
      sum += work(c * chunk, std::min(items - c * chunk, chunk));
    }
    total += sum;
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(take_chunks);
    } catch (...) {
      break;  // fewer threads: the calling thread does the rest
    }
  }
  take_chunks();
  for (auto& helper : helpers) helper.join();
  return total;
}
