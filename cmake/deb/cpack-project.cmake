# Read by cpack before it makes each package.
include(${CPACK_CHUNKCOUNT_SOURCE_DIR}/cmake/source-date.cmake)
# CPack says "CPACK_DEBIAN_PACKAGE_DEPENDS
# not set, the package will have no dependencies." of every package that depends on
# nothing, which reads like a warning; of a statically linked tool it is right.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_CHUNKCOUNT_STATIC)
  message(STATUS "chunkcount is linked statically: the package depends on no other package")
endif()
