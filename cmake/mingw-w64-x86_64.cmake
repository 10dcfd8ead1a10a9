# Cross-compiling bistable-switch.exe for 64-bit Windows with mingw-w64 on Debian
# (package g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DBSWITCH_TESTS=OFF -DBSWITCH_BENCH=OFF
#
# The C and C++ run-times (libgcc, libstdc++, winpthread) are linked statically,
# so the program imports only DLLs that every Windows installation has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BSWITCH_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BSWITCH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BSWITCH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BSWITCH_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BSWITCH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

