# The Python package bistable_switch (python/bistable_switch/), installed where
# the system's python3 finds it:
#   prefix /usr (the .deb):  lib/python3/dist-packages/bistable_switch/
#   any other prefix:        lib/python3.X/dist-packages/bistable_switch/, X the
#                            minor version of /usr/bin/python3 (Debian looks there
#                            under /usr/local)
# BSWITCH_PYTHON_DIR, a folder relative to the prefix, overrides that choice.
# The folder is chosen when installing, since the .deb installs the same build
# under /usr. The package learns the library's folder (_installed.py) and the
# tools the package's (installed_paths.py), both as paths relative to themselves.
set(BSWITCH_PYTHON_DIR "" CACHE STRING
    "Folder for the Python package, relative to the prefix (empty: chosen for Debian)")
set(bswitch_python_version 3)
find_program(BSWITCH_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(BSWITCH_SYSTEM_PYTHON)
  execute_process(COMMAND ${BSWITCH_SYSTEM_PYTHON} -c
                          "import sys; print('%d.%d' % sys.version_info[:2])"
                  OUTPUT_VARIABLE bswitch_python_version OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE bswitch_python_status)
  if(NOT bswitch_python_status EQUAL 0)
    set(bswitch_python_version 3)
  endif()
endif()
file(GLOB bswitch_python_sources ${PROJECT_SOURCE_DIR}/python/bistable_switch/*.py)
configure_file(${PROJECT_SOURCE_DIR}/cmake/install_python_module.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/install_python_module.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/install_python_module.cmake)
