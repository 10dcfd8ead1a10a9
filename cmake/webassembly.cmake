# The WebAssembly build (emscripten): the engine library's computations as one
# JavaScript file with the WebAssembly inside (bistable_switch.js), its
# JavaScript interface (src/engine/javascript_api.js), and the Node.js tests that
# compare its bits with the native library's. Only the engine is built here: the
# program, the sweep tool and the Python module are native.
#
#   emcmake cmake -S . -B build-wasm [-DBSWITCH_NATIVE_BUILD=build] && cmake --build build-wasm -j
#   ctest --test-dir build-wasm
#
# BSWITCH_NATIVE_BUILD names a native tree (with its tests built) whose library's
# bits the Node tests compare with; without it only the tests that need no native
# build run.

set(BSWITCH_NATIVE_BUILD "" CACHE PATH "A native build tree whose library's bits the Node tests compare with")
get_filename_component(bswitch_native_build "${BSWITCH_NATIVE_BUILD}" ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR}/..)

# No debug information: it would stay in the module (and in its size).
foreach(config RELWITHDEBINFO RELEASE)
  set(CMAKE_C_FLAGS_${config} "-O2 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_${config} "-O2 -DNDEBUG")
endforeach()

# Debian's emscripten runs its JavaScript optimiser under node with the acorn
# parser of Debian's node-acorn, which a node from elsewhere does not look for.
set(bswitch_emscripten_env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(CMAKE_C_LINKER_LAUNCHER ${bswitch_emscripten_env})
set(CMAKE_CXX_LINKER_LAUNCHER ${bswitch_emscripten_env})

find_program(BSWITCH_NODE NAMES node nodejs REQUIRED)
# The test programs run under Node (gtest_discover_tests lists their tests so).
set(CMAKE_CROSSCOMPILING_EMULATOR ${BSWITCH_NODE})

# The library turns a failed allocation into a status: C++ exceptions are caught,
# in the engine and in everything linked with it.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

# The library's C functions, from its header: every one is exported.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/engine/bistable_switch.h bswitch_declarations REGEX "bswitch_[a-z_0-9]+\\(")
set(bswitch_exports _malloc _free)
foreach(line ${bswitch_declarations})
  string(REGEX MATCH "bswitch_[a-z_0-9]+\\(" name "${line}")
  string(REPLACE "(" "" name "${name}")
  list(APPEND bswitch_exports _${name})
endforeach()
list(REMOVE_DUPLICATES bswitch_exports)
list(JOIN bswitch_exports "," bswitch_export_list)

file(GLOB wasm_engine_sources CONFIGURE_DEPENDS src/engine/*.cpp src/noise/*.cpp src/model/*.cpp src/numeric/*.cpp)
add_library(bswitch_wasm_engine OBJECT ${wasm_engine_sources} src/platform/fp_wasm.cpp)
target_include_directories(bswitch_wasm_engine PRIVATE src PUBLIC src/engine)
# Vectors of two doubles are WebAssembly's 128-bit SIMD: every lane the same IEEE
# operation as the scalar code.
set(bswitch_wasm_options -msimd128 -include ${PROJECT_SOURCE_DIR}/src/platform/bit_cast_compat.h)
target_compile_options(bswitch_wasm_engine PRIVATE ${bswitch_wasm_options})
set_source_files_properties(src/engine/kernels.cpp PROPERTIES COMPILE_OPTIONS -Wno-psabi)

# One file, usable from file:// with a classic script and under Node: the
# WebAssembly inside as base64, a factory BistableSwitch() that gives a Promise of
# the engine, i64 as BigInt.
set(bswitch_module_options
    -sSINGLE_FILE=1 -sMODULARIZE=1 -sEXPORT_NAME=BistableSwitch -sALLOW_MEMORY_GROWTH=1
    -sMAXIMUM_MEMORY=2GB -sWASM_BIGINT=1 -sENVIRONMENT=web,worker,node -sFILESYSTEM=0
    -sEXPORTED_FUNCTIONS=${bswitch_export_list} -sEXPORTED_RUNTIME_METHODS=[] -sINCOMING_MODULE_JS_API=[])
add_executable(bistable_switch_module $<TARGET_OBJECTS:bswitch_wasm_engine>)
target_link_options(bistable_switch_module PRIVATE ${bswitch_module_options} --no-entry
                    --post-js ${PROJECT_SOURCE_DIR}/src/engine/javascript_api.js)
set_target_properties(bistable_switch_module PROPERTIES OUTPUT_NAME bistable_switch SUFFIX .js LINKER_LANGUAGE CXX
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/engine/javascript_api.js)

# Trajectories per second under Node, for bench/wasm_speed.js.
add_executable(wasm_trajectory_speed bench/trajectory_speed.c)
target_link_libraries(wasm_trajectory_speed PRIVATE bswitch_wasm_engine)
target_link_options(wasm_trajectory_speed PRIVATE -sSINGLE_FILE=1 -sEXIT_RUNTIME=1 -sENVIRONMENT=node)
set_target_properties(wasm_trajectory_speed PROPERTIES LINKER_LANGUAGE CXX RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

install(FILES ${CMAKE_BINARY_DIR}/bistable_switch.js DESTINATION share/bistable-switch/wasm)

if(NOT BSWITCH_TESTS_MODE STREQUAL "OFF")
  enable_testing()
  add_subdirectory(tests/wasm)
endif()
