# GoogleTest built in this tree from its sources, as GTest::gtest, for a cross
# build whose processor has no GoogleTest package installed. Sets GTest_FOUND.
set(BSWITCH_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(EXISTS ${BSWITCH_GTEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Without the project's warnings: the directory takes the options in force now.
  get_directory_property(bswitch_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${BSWITCH_FP_OPTIONS}")
  add_subdirectory(${BSWITCH_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${bswitch_options}")
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
  endif()
  set(GTest_FOUND TRUE)
endif()
