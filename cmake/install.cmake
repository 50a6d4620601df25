# What `cmake --install` puts in place, and the Debian package made from it.
#   tool: bin/chunkcount and its man page
#   dev:  the counting library, its headers and the CMake package chunkcount::count
include(CMakePackageConfigHelpers)

install(TARGETS chunkcount RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
configure_file(man/chunkcount.1.in ${PROJECT_BINARY_DIR}/chunkcount.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/chunkcount.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

set(chunkcount_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/chunkcount)
install(TARGETS chunkcount_count EXPORT chunkcountTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/chunkcount/count COMPONENT dev)
install(EXPORT chunkcountTargets NAMESPACE chunkcount::
  DESTINATION ${chunkcount_cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/chunkcountConfig.cmake.in
  ${PROJECT_BINARY_DIR}/chunkcountConfig.cmake INSTALL_DESTINATION ${chunkcount_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/chunkcountConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/chunkcountConfig.cmake
              ${PROJECT_BINARY_DIR}/chunkcountConfigVersion.cmake
  DESTINATION ${chunkcount_cmake_dir} COMPONENT dev)

# `cpack -G DEB` in the build directory: chunkcount_VERSION_ARCH.deb with the tool.
set(CPACK_PACKAGE_NAME chunkcount)
set(CPACK_PACKAGE_VENDOR "chunkcount developers")
set(CPACK_PACKAGE_CONTACT "chunkcount maintainers <maintainers@users.noreply.c-seed-58f74a6f.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "count the bytes of a file above 100, in one pass and in ten parallel chunks")
# The extended description; the summary above is the synopsis line.
set(CPACK_DEBIAN_TOOL_DESCRIPTION
  "chunkcount reads one file whole into memory, reports its size, and counts the
bytes whose unsigned value is greater than 100: once in a single pass, and once
with the file cut into ten chunks counted by concurrent workers, whose counts come
back over a rendezvous channel. The two counts always agree.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME chunkcount)
set(CPACK_DEBIAN_TOOL_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
