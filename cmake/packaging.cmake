# Install rules and CPack settings.
#
# Linux (cmake --install, or the .deb from `cpack -G DEB`):
#   bin/bistable-switch
#   bin/bistable-switch-plot, -hysteresis, -map, -phase   links to the plotting tools
#   share/bistable-switch/tools/                   the tools and their Python modules
#   lib/python3.../bistable_switch/                the Python module (python_module.cmake)
#   share/man/man1/bistable-switch.1
#   share/man/man1/bistable-switch-tools.1         (the tools' names link to it)
#   share/doc/bistable-switch/                     README, its pictures, copyright, changelog
# Windows (the .zip from `cpack` in the cross build): bistable-switch.exe, the
# README and its pictures, RUNNING.txt and LICENSE.txt in one folder.

set(bswitch_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(bswitch_doc_pictures)
file(GLOB bswitch_doc_pictures ${PROJECT_SOURCE_DIR}/docs/*.png)

set(CPACK_PACKAGE_NAME bistable-switch)
set(CPACK_PACKAGE_VENDOR "the bistable-switch developers")
set(CPACK_PACKAGE_CONTACT "the bistable-switch developers <bistable-switch@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simulates one trajectory of a bistable biochemical switch")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  install(TARGETS bistable-switch RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${bswitch_doc_pictures} DESTINATION docs)
  # Plain-text files for Windows readers: CR LF line ends.
  foreach(text RUNNING.txt LICENSE.txt)
    if(text STREQUAL "LICENSE.txt")
      file(READ ${PROJECT_SOURCE_DIR}/LICENSE content)
    else()
      file(READ ${bswitch_packaging_dir}/windows/${text} content)
    endif()
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/windows/${text} CONTENT "${content}"
         @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows/${text} DESTINATION .)
  endforeach()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME bistable-switch-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
set(bswitch_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/bistable-switch)
set(bswitch_tools_dir ${CMAKE_INSTALL_DATADIR}/bistable-switch/tools)

install(TARGETS bistable-switch bistable-switch-sweep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The library: header, static archive, shared object with its SONAME link.
install(TARGETS bistable_switch bistable_switch_static
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The manual page, with the version filled in.
configure_file(${bswitch_packaging_dir}/bistable-switch.1.in
               ${CMAKE_CURRENT_BINARY_DIR}/man/bistable-switch.1 @ONLY)
configure_file(${bswitch_packaging_dir}/bistable-switch-tools.1.in
               ${CMAKE_CURRENT_BINARY_DIR}/man/bistable-switch-tools.1 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/bistable-switch.1
              ${CMAKE_CURRENT_BINARY_DIR}/man/bistable-switch-tools.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
configure_file(${bswitch_packaging_dir}/bistable-switch-sweep.1.in
               ${CMAKE_CURRENT_BINARY_DIR}/man/bistable-switch-sweep.1 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/bistable-switch-sweep.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
find_program(GROFF_PROGRAM groff)
if((BSWITCH_TESTS_ENABLED OR BSWITCH_TOOLS_TESTS_ENABLED) AND GROFF_PROGRAM)
  add_test(NAME doc.manual_page
           COMMAND ${bswitch_packaging_dir}/check-manual-page
                   ${CMAKE_CURRENT_BINARY_DIR}/man/bistable-switch.1
                   ${PROJECT_SOURCE_DIR}/src/runtime/messages.def)
  set_tests_properties(doc.manual_page PROPERTIES LABELS doc TIMEOUT 120)
endif()
if((BSWITCH_TESTS_ENABLED OR BSWITCH_TOOLS_TESTS_ENABLED) AND GROFF_PROGRAM)
  # The sweep tool's page: no groff warning, and every option of the usage described.
  add_test(NAME doc.sweep_manual_page
           COMMAND ${CMAKE_COMMAND} -DPAGE=${CMAKE_CURRENT_BINARY_DIR}/man/bistable-switch-sweep.1
                   -DTOOL=$<TARGET_FILE:bistable-switch-sweep> -DGROFF=${GROFF_PROGRAM}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_sweep_manual_page.cmake)
  set_tests_properties(doc.sweep_manual_page PROPERTIES TIMEOUT 120)
endif()
if(BSWITCH_TESTS_ENABLED)
  add_test(NAME quick_start.missing_packages
           COMMAND ${bswitch_packaging_dir}/test-quick-start ${PROJECT_SOURCE_DIR})
  set_tests_properties(quick_start.missing_packages PROPERTIES LABELS quick_start TIMEOUT 120)
  # The package lock held by another process: quick-start waits, or stops naming the holder.
  add_test(NAME quick_start.package_lock
           COMMAND ${bswitch_packaging_dir}/test-quick-start-lock ${PROJECT_SOURCE_DIR})
  set_tests_properties(quick_start.package_lock PROPERTIES LABELS quick_start TIMEOUT 120)
endif()

# The plotting tools, named after the program in bin. The scripts import their
# sibling modules, so scripts and modules stay together in one folder and bin
# holds relative links (Python follows the link to find the modules).
set(bswitch_tools
    plot-trajectory bistable-switch-plot
    hysteresis bistable-switch-hysteresis
    bistability-map bistable-switch-map
    phase-line bistable-switch-phase
    switching bistable-switch-noise)
file(GLOB bswitch_tool_modules ${PROJECT_SOURCE_DIR}/tools/*.py)
install(FILES ${bswitch_tool_modules} DESTINATION ${bswitch_tools_dir})
file(RELATIVE_PATH bswitch_bin_to_tools /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${bswitch_tools_dir})
set(bswitch_links_dir ${CMAKE_CURRENT_BINARY_DIR}/links)
file(REMOVE_RECURSE ${bswitch_links_dir})
file(MAKE_DIRECTORY ${bswitch_links_dir}/bin ${bswitch_links_dir}/man1)
while(bswitch_tools)
  list(POP_FRONT bswitch_tools script command)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tools/${script})
    continue()
  endif()
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/${script} DESTINATION ${bswitch_tools_dir})
  file(CREATE_LINK ${bswitch_bin_to_tools}/${script} ${bswitch_links_dir}/bin/${command} SYMBOLIC)
  file(CREATE_LINK bistable-switch-tools.1 ${bswitch_links_dir}/man1/${command}.1 SYMBOLIC)
  install(FILES ${bswitch_links_dir}/bin/${command} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${bswitch_links_dir}/man1/${command}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endwhile()

include(cmake/python_module.cmake)

# Documentation: the README with its pictures (it links to docs/*.png), the
# copyright notice and the changelog in the places Debian expects.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${bswitch_doc_dir})
install(FILES ${bswitch_doc_pictures} DESTINATION ${bswitch_doc_dir}/docs)
# The copyright file in Debian's machine-readable format, the licence from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE bswitch_license)
string(REGEX REPLACE "^.*\n(Permission )" "\\1" bswitch_license "${bswitch_license}")
string(STRIP "${bswitch_license}" bswitch_license)
string(REPLACE "\n\n" "\n.\n" bswitch_license "${bswitch_license}")
string(REPLACE "\n" "\n " bswitch_license "${bswitch_license}")
set(bswitch_copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: bistable-switch

Files: *
Copyright: 2026 the bistable-switch developers
License: Expat
 ${bswitch_license}
")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/copyright CONTENT "${bswitch_copyright}" @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${bswitch_doc_dir})
find_program(GZIP_PROGRAM gzip REQUIRED)
configure_file(${bswitch_packaging_dir}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
                   COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog > changelog.gz
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
                   WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_custom_target(bswitch_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${bswitch_doc_dir})
install(FILES ${bswitch_packaging_dir}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME bistable-switch)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The processor built for, which a cross build does not share with the machine
# that packs (bistable-switch_<version>_arm64.deb from the aarch64 build).
if(BSWITCH_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps knows the libraries of the packing machine's processor only:
  # a cross build names what the sweep tool and the library are linked to.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.3.1), libstdc++6 (>= 12)")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The shlibs file for the library (libbistable_switch.so.2), so that programs
# built against it depend on this package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The dynamic linker's cache is brought up to date through dpkg's trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${bswitch_packaging_dir}/triggers)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, gnuplot-nox")
# Dask only for the Python module's scheduler= (computing on a cluster).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-distributed")
# CPack puts the summary first and indents these lines; an empty line becomes
# the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "bistable-switch asks for a degradation rate r, a stimulus concentration s
and an initial value x0 on standard input, integrates
dx/dt = s - r*x + x^2/(1 + x^2) from t = 0 to t = 100 with the classical
fourth-order Runge-Kutta method and writes the 1001 points to trajecto.dat.

The package also holds plotting tools for the trajectory, the switch's
hysteresis and its region of bistability; they need python3 and gnuplot-nox.")
# Debian keeps manual pages compressed; a plain `cmake --install` does not.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/compress_manual_pages.cmake)
set(CPACK_BSWITCH_GZIP ${GZIP_PROGRAM})
include(CPack)
