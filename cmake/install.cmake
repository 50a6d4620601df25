# What `cmake --install` puts in place, and the Debian package made from it.
#   tool: bin/chunkcount and its man page
#   dev:  the counting library, its headers, the CMake package chunkcount::count,
#         the pkg-config file chunkcount.pc and the license
#   deb:  only in the Debian package: copyright, changelog and lintian override
include(CMakePackageConfigHelpers)

set(CPACK_PACKAGE_CONTACT "chunkcount maintainers <maintainers@users.noreply.c-seed-58f74a6f.example>")

# Debian wants compressed, reproducible (-n: no name or time stamp) documentation.
find_program(CHUNKCOUNT_GZIP gzip REQUIRED)
function(chunkcount_gzip in out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CHUNKCOUNT_GZIP} -9nc ${in} > ${out}
    DEPENDS ${in} VERBATIM)
endfunction()

install(TARGETS chunkcount RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
# The release build keeps its symbols for profiling; say how to install without them.
install(CODE [[
  if(NOT CMAKE_INSTALL_DO_STRIP)
    message(STATUS "bin/chunkcount keeps its symbols: `cmake --install --strip` drops them")
  endif()]] COMPONENT tool)
# Stripped, the binary also loses its .comment section, which only names the compilers
# that built it and the static C library, as Debian's own packages do (lintian's
# binary-has-unneeded-section).
if(CMAKE_OBJCOPY)
  set(chunkcount_installed_tool "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:chunkcount>")
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${chunkcount_installed_tool}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT tool)
endif()
configure_file(man/chunkcount.1.in ${PROJECT_BINARY_DIR}/chunkcount.1 @ONLY)
chunkcount_gzip(${PROJECT_BINARY_DIR}/chunkcount.1 ${PROJECT_BINARY_DIR}/chunkcount.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/chunkcount.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

set(chunkcount_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/chunkcount)
# The headers are the library's file set alone, include/chunkcount/ as it stands.
install(TARGETS chunkcount_count EXPORT chunkcountTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT chunkcountTargets NAMESPACE chunkcount::
  DESTINATION ${chunkcount_cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/chunkcountConfig.cmake.in
  ${PROJECT_BINARY_DIR}/chunkcountConfig.cmake INSTALL_DESTINATION ${chunkcount_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/chunkcountConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/chunkcountConfig.cmake
              ${PROJECT_BINARY_DIR}/chunkcountConfigVersion.cmake
  DESTINATION ${chunkcount_cmake_dir} COMPONENT dev)
# The prefix is found from the .pc file's own place, so `--prefix` at install time holds.
file(RELATIVE_PATH chunkcount_pc_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" chunkcount_pc_prefix ${chunkcount_pc_prefix})
configure_file(cmake/chunkcount.pc.in ${PROJECT_BINARY_DIR}/chunkcount.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/chunkcount.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)

# Debian's machine-readable copyright file, with the notice and terms taken from LICENSE.
file(READ LICENSE chunkcount_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${chunkcount_license}")
set(chunkcount_copyright ${CMAKE_MATCH_1})
string(FIND "${chunkcount_license}" "Permission is hereby granted" start)
string(SUBSTRING "${chunkcount_license}" ${start} -1 chunkcount_license)
string(STRIP "${chunkcount_license}" chunkcount_license)
string(REPLACE "\n\n" "\n.\n" chunkcount_license "${chunkcount_license}")
string(REPLACE "\n" "\n " chunkcount_license " ${chunkcount_license}")
configure_file(cmake/deb/copyright.in ${PROJECT_BINARY_DIR}/deb/copyright @ONLY)

# The changelog is written by hand; its newest entry must name this version.
file(STRINGS cmake/deb/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^chunkcount \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/deb/changelog: the newest entry is not for version "
                      "${PROJECT_VERSION}: ${newest}")
endif()
chunkcount_gzip(${PROJECT_SOURCE_DIR}/cmake/deb/changelog ${PROJECT_BINARY_DIR}/deb/changelog.gz)
add_custom_target(chunkcount_docs ALL DEPENDS
  ${PROJECT_BINARY_DIR}/chunkcount.1.gz ${PROJECT_BINARY_DIR}/deb/changelog.gz)

install(FILES ${PROJECT_BINARY_DIR}/deb/copyright ${PROJECT_BINARY_DIR}/deb/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
if(CHUNKCOUNT_STATIC)
  install(FILES cmake/deb/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME chunkcount COMPONENT deb EXCLUDE_FROM_ALL)
endif()

# `cpack -G DEB` in the build directory: chunkcount_VERSION_ARCH.deb with the tool.
set(CPACK_PACKAGE_NAME chunkcount)
set(CPACK_PACKAGE_VENDOR "chunkcount developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "count the bytes of a file above 100, in one pass and in ten parallel chunks")
# The extended description (the summary above is the synopsis line); Debian indents
# each line by one space and wants it within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "chunkcount reads one file whole into memory, reports its size, and counts the
bytes whose unsigned value is greater than 100: once in a single pass, and once
with the file cut into ten chunks counted by concurrent workers, whose counts
come back over a rendezvous channel. The two counts always agree.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Says, for a static build, why the package has no dependencies.
set(CPACK_CHUNKCOUNT_STATIC ${CHUNKCOUNT_STATIC})
set(CPACK_CHUNKCOUNT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/deb/cpack-project.cmake)
include(CPack)
