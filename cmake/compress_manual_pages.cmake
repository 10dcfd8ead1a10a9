# CPack pre-build script for the .deb: compresses the staged manual pages
# (gzip -9n, no time stamp) and points the pages that are links at the
# compressed names.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE pages LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page ${pages})
  if(IS_SYMLINK ${page})
    file(READ_SYMLINK ${page} target)
    file(REMOVE ${page})
    file(CREATE_LINK ${target}.gz ${page}.gz SYMBOLIC)
  else()
    execute_process(COMMAND ${CPACK_BSWITCH_GZIP} -9n ${page} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
