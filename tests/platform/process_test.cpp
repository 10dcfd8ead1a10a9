/*
 * Tests capture_stack and module_file_name. capture_stack records return addresses starting at its
 * caller and ending at the thread's start. A skip count drops frames above the caller, a full
 * array truncates the walk, and zero capacity returns -1. module_file_name maps an address to the
 * bare file name of the module holding it. It truncates the name to the buffer and returns false
 * for an address in no module. Two noinline helpers give the walk known frames, and owner_among
 * matches captured addresses to them.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/traceback_lines.h"

using namespace platform;

namespace {

// Some function of this test program, kept out of line.
__attribute__((noinline)) int capture_here(std::uintptr_t* pcs, int capacity) {
  const int n = capture_stack(pcs, capacity, 0, nullptr);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return n;
}

// A second out-of-line layer, so the walk starts with two frames of this program in a known order.
__attribute__((noinline)) int capture_skipping_one(std::uintptr_t* pcs, int capacity) {
  const int n = capture_here(pcs, capacity);
  asm volatile("" ::: "memory");
  return n;
}

// Candidates for owner_among: the returned index tells which function a captured address lies in.
const void* const CAPTURE_HERE = reinterpret_cast<const void*>(&capture_here);
const void* const CAPTURE_SKIPPING_ONE = reinterpret_cast<const void*>(&capture_skipping_one);

TEST(CaptureStack, StartsAtTheCallerAndEndsAtTheThreadStart) {
  std::uintptr_t pcs[256];
  const int n = capture_skipping_one(pcs, 256);
  ASSERT_GT(n, 3);
  // pcs[0] inside capture_here shows that capture_stack's own frame is not recorded.
  EXPECT_EQ(owner_among(pcs[0], {CAPTURE_HERE, CAPTURE_SKIPPING_ONE}), 0);
  EXPECT_EQ(owner_among(pcs[1], {CAPTURE_HERE, CAPTURE_SKIPPING_ONE}), 1);
  // The outermost frames belong to the C library's start-up or the program's entry.
  char name[256];
  ASSERT_TRUE(module_file_name(pcs[n - 1], name, sizeof name));
  EXPECT_NE(pcs[n - 1], 0u);
}

TEST(CaptureStack, CapacityAndSkip) {
  std::uintptr_t all[256], skipped[256], some[2];
  const int n = capture_skipping_one(all, 256);
  ASSERT_GT(n, 2);
  // skip drops frames above the caller: the same walk, one frame shorter.
  const int m = capture_stack(skipped, 256, 1, nullptr);
  const int whole = capture_stack(all, 256, 0, nullptr);
  ASSERT_EQ(m, whole - 1);
  for (int i = 1; i < m; ++i) EXPECT_EQ(skipped[i], all[i + 1]) << i;
  // The stack is deeper than two, yet a capacity of 2 fills both entries and returns 2.
  EXPECT_EQ(capture_stack(some, 2, 0, nullptr), 2);
  EXPECT_EQ(capture_stack(all, 0, 0, nullptr), -1);
}

TEST(CaptureStack, OnAnotherThreadEndsAtThatThreadsStart) {
  int n = 0;
  std::uintptr_t pcs[256];
  // Joined before n and pcs are read, so the thread's writes are complete.
  std::thread([&] { n = capture_here(pcs, 256); }).join();
  ASSERT_GT(n, 1);
  EXPECT_EQ(owner_among(pcs[0], {CAPTURE_HERE, CAPTURE_SKIPPING_ONE}), 0);
  char name[256];
  ASSERT_TRUE(module_file_name(pcs[n - 1], name, sizeof name));
  EXPECT_STREQ(name, "libc.so.6");  // clone3, where every thread starts
}

TEST(ModuleFileName, NamesTheExecutableAndLibraries) {
  char name[256];
  ASSERT_TRUE(module_file_name(reinterpret_cast<std::uintptr_t>(&capture_here), name, sizeof name));
  // Only the base name, without its directory.
  EXPECT_STREQ(name, "platform_tests");
  ASSERT_TRUE(module_file_name(reinterpret_cast<std::uintptr_t>(&getpid), name, sizeof name));
  EXPECT_STREQ(name, "libc.so.6");
  char small[5];
  // Five bytes hold four characters and the terminator; a truncated name still returns true.
  ASSERT_TRUE(module_file_name(reinterpret_cast<std::uintptr_t>(&capture_here), small, sizeof small));
  EXPECT_STREQ(small, "plat");
  // Address 16 lies in no loaded module.
  EXPECT_FALSE(module_file_name(16, name, sizeof name));
}

}  // namespace
