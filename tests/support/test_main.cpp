// Every test program runs with the floating-point mode of the main run on:
// flush-to-zero and denormals-are-zero. Tests that call a reference
// implementation switch it off around that call (FpModeOff). The process is
// prepared as the program's start-up prepares it, so that the platform layer's
// writes fail instead of ending the test program.
#include <gtest/gtest.h>

#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::prepare_process();
  platform::enable_flush_to_zero();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
