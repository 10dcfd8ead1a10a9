# Cross-compiling bistable-switch for 64-bit ARM Linux with Debian's cross
# compiler (packages g++-aarch64-linux-gnu and, to run the result on x86-64,
# qemu-user):
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DBSWITCH_TESTS=OFF -DBSWITCH_BENCH=OFF
#   cmake --build build-aarch64 -j
#   printf '1\n0.1\n0.5\n' | qemu-aarch64 build-aarch64/bistable-switch
#
# The program is one static image, so qemu-aarch64 runs it without an ARM
# system root. With qemu-aarch64 on PATH it is also the emulator that CMake and
# CTest run the test programs of this build with (-DBSWITCH_TESTS=ON builds
# GoogleTest from /usr/src/googletest, package libgtest-dev), for example
#
#   cmake --build build-aarch64 -j --target switch_tests platform_tests
#   ctest --test-dir build-aarch64 -R 'Window|Flush|Fp'
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(BSWITCH_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${BSWITCH_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${BSWITCH_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${BSWITCH_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(BSWITCH_QEMU_AARCH64 qemu-aarch64)
if(BSWITCH_QEMU_AARCH64)
  # The test programs are linked dynamically: qemu finds their loader and
  # libraries under the cross compiler's root.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BSWITCH_QEMU_AARCH64} -L /usr/${BSWITCH_CROSS_PREFIX})
endif()
