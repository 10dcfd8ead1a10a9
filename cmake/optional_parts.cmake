# Optional parts of the build (tests, benchmarks, fuzzing): each is a cache
# entry AUTO, ON or OFF.
#
#   bswitch_optional_part(VAR "doc")   declares VAR and sets VAR_MODE to AUTO, ON
#                                      or OFF (AUTO counts as OFF when this project
#                                      is built as part of another one, or
#                                      cross-compiled)
#   bswitch_decide(VAR FOUND "what" [FOUND2 "what2" ...])
#                                      sets VAR_ENABLED: ON when every FOUND
#                                      variable is true; otherwise OFF for AUTO,
#                                      and for ON a configuration error naming
#                                      the first thing missing

function(bswitch_optional_part var doc)
  set(${var} AUTO CACHE STRING "${doc}: AUTO, ON or OFF")
  set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${var}}" value)
  if(value STREQUAL "AUTO")
    if(PROJECT_IS_TOP_LEVEL AND NOT CMAKE_CROSSCOMPILING)
      set(mode AUTO)
    else()
      set(mode OFF)
    endif()
  elseif(${var})
    set(mode ON)
  else()
    set(mode OFF)
  endif()
  set(${var}_MODE ${mode} PARENT_SCOPE)
  set(${var}_ENABLED OFF PARENT_SCOPE)
endfunction()

function(bswitch_decide var)
  set(requirements ${ARGN})
  while(requirements)
    list(POP_FRONT requirements found what)
    if(NOT ${found})
      if(${var}_MODE STREQUAL "ON")
        # A leading blank keeps CMake from wrapping the line.
        message(FATAL_ERROR " ${var}=ON needs ${what}, which was not found.")
      endif()
      message(STATUS "${var}: ${what} not found, not built")
      set(${var}_ENABLED OFF PARENT_SCOPE)
      return()
    endif()
  endwhile()
  set(${var}_ENABLED ON PARENT_SCOPE)
endfunction()

# RESULT: whether the C++ compiler is clang and links a libFuzzer target.
function(bswitch_check_libfuzzer result)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(${result} OFF PARENT_SCOPE)
    return()
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
  ]] BSWITCH_LIBFUZZER_LINKS)
  set(${result} ${BSWITCH_LIBFUZZER_LINKS} PARENT_SCOPE)
endfunction()
