// The test programs built for WebAssembly: the run's floating-point mode is
// set as in every test program (on this target the integrator makes it in
// code; the control word is only remembered).
#include <gtest/gtest.h>

#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::enable_flush_to_zero();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
