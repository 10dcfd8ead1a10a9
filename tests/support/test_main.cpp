// Every test program runs with the floating-point mode of the main run on:
// flush-to-zero and denormals-are-zero. Tests that call a reference
// implementation switch it off around that call (FpModeOff).
#include <gtest/gtest.h>

#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::enable_flush_to_zero();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
