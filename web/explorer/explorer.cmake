# The explorer page: static files beside the WebAssembly engine
# (bistable_switch.js, built by this tree), put together in explorer/ of the
# build tree exactly as installed:
#   share/bistable-switch/explorer/   index.html, explorer.css, *.js, bistable_switch.js
#   bin/bistable-switch-explorer      serves that folder on 127.0.0.1 and prints the address
#
# BSWITCH_BROWSER_TESTS (AUTO, ON or OFF): the page in headless Chromium under
# Selenium, its values against the native library of BSWITCH_NATIVE_BUILD. AUTO
# runs them when Chromium, its driver, the system Python's Selenium and the
# native library are all there.

# Included by the top level of the WebAssembly tree (its tests are the top
# level's, beside the engine's).
set(bswitch_explorer_dir ${PROJECT_SOURCE_DIR}/web/explorer)
set(explorer_sources index.html explorer.css glue.js plot.js explorer.js)
set(explorer_stage ${CMAKE_BINARY_DIR}/explorer)
set(explorer_staged)
foreach(file ${explorer_sources})
  add_custom_command(OUTPUT ${explorer_stage}/${file}
                     COMMAND ${CMAKE_COMMAND} -E copy ${bswitch_explorer_dir}/${file} ${explorer_stage}/${file}
                     DEPENDS ${bswitch_explorer_dir}/${file})
  list(APPEND explorer_staged ${explorer_stage}/${file})
endforeach()
add_custom_command(OUTPUT ${explorer_stage}/bistable_switch.js
                   COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:bistable_switch_module> ${explorer_stage}/bistable_switch.js
                   DEPENDS bistable_switch_module)
add_custom_target(explorer ALL DEPENDS ${explorer_staged} ${explorer_stage}/bistable_switch.js)

install(DIRECTORY ${explorer_stage}/ DESTINATION share/bistable-switch/explorer)
install(PROGRAMS ${bswitch_explorer_dir}/bistable-switch-explorer DESTINATION bin)

set(BSWITCH_BROWSER_TESTS AUTO CACHE STRING "The explorer page in headless Chromium: AUTO, ON or OFF")
set_property(CACHE BSWITCH_BROWSER_TESTS PROPERTY STRINGS AUTO ON OFF)
if(BSWITCH_BROWSER_TESTS STREQUAL "OFF")
  return()
endif()

# What the tests need, each with the Debian package that gives it.
find_program(BSWITCH_CHROMIUM chromium)
find_program(BSWITCH_CHROMEDRIVER chromedriver PATHS /usr/bin /usr/lib/chromium)
find_program(BSWITCH_BROWSER_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(explorer_selenium_found OFF)
if(BSWITCH_BROWSER_PYTHON)
  execute_process(COMMAND ${BSWITCH_BROWSER_PYTHON} -c "import selenium"
                  RESULT_VARIABLE explorer_selenium_status OUTPUT_QUIET ERROR_QUIET)
  if(explorer_selenium_status EQUAL 0)
    set(explorer_selenium_found ON)
  endif()
endif()
get_filename_component(explorer_native "${BSWITCH_NATIVE_BUILD}" ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR}/..)
set(explorer_native_found OFF)
if(BSWITCH_NATIVE_BUILD AND EXISTS ${explorer_native}/CMakeCache.txt)
  set(explorer_native_found ON)
endif()
set(explorer_requirements
    BSWITCH_CHROMIUM "Chromium (Debian: chromium)"
    BSWITCH_CHROMEDRIVER "its WebDriver (Debian: chromium-driver)"
    explorer_selenium_found "Selenium for /usr/bin/python3 (Debian: python3-selenium)"
    explorer_native_found "a native build tree (-DBSWITCH_NATIVE_BUILD=DIR)")
while(explorer_requirements)
  list(POP_FRONT explorer_requirements found what)
  if(NOT ${found})
    if(BSWITCH_BROWSER_TESTS STREQUAL "ON")
      message(FATAL_ERROR " BSWITCH_BROWSER_TESTS=ON needs ${what}, which was not found.")
    endif()
    message(STATUS "BSWITCH_BROWSER_TESTS: ${what} not found, not run")
    return()
  endif()
endwhile()

enable_testing()
# The tests use the page as installed: a fixture installs this tree under
# explorer-install/ first.
set(explorer_prefix ${CMAKE_BINARY_DIR}/explorer-install)
add_test(NAME explorer.install
         COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
                 ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${explorer_prefix})
set_tests_properties(explorer.install PROPERTIES FIXTURES_SETUP explorer_installed LABELS "explorer;browser")

set(explorer_test_file ${PROJECT_SOURCE_DIR}/tests/explorer/test_explorer.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${explorer_test_file})
execute_process(
  COMMAND ${BSWITCH_BROWSER_PYTHON} -B -c [[
import sys, unittest
sys.path.insert(0, sys.argv[1])
def names(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from names(test)
        else:
            yield test.id().split(".", 1)[1]
print(";".join(names(unittest.defaultTestLoader.loadTestsFromName(sys.argv[2]))))
]] ${PROJECT_SOURCE_DIR}/tests/explorer test_explorer
  OUTPUT_VARIABLE explorer_tests OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE explorer_listed)
if(NOT explorer_listed EQUAL 0 OR NOT explorer_tests)
  message(FATAL_ERROR "cannot list the tests of ${explorer_test_file}")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/explorer-screenshots)
foreach(test ${explorer_tests})
  add_test(NAME explorer.${test} COMMAND ${BSWITCH_BROWSER_PYTHON} -B ${explorer_test_file} ${test})
  set_tests_properties(explorer.${test} PROPERTIES
    ENVIRONMENT "EXPLORER_PREFIX=${explorer_prefix};EXPLORER_CHROMIUM=${BSWITCH_CHROMIUM};EXPLORER_CHROMEDRIVER=${BSWITCH_CHROMEDRIVER};EXPLORER_SCREENSHOTS=${CMAKE_BINARY_DIR}/explorer-screenshots;BISTABLE_SWITCH_LIBRARY=${explorer_native}/libbistable_switch.so"
    FIXTURES_REQUIRED explorer_installed
    LABELS "explorer;browser"
    TIMEOUT 600)
endforeach()
