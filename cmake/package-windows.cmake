# What `cmake --install` and `cpack` make of a Windows build: a ZIP holding
# chunkcount.exe, the license and the manual as plain text, all at its top level.
# The manual is rendered by groff on the build machine (Debian: groff-base).
find_program(CHUNKCOUNT_GROFF groff REQUIRED)
configure_file(man/chunkcount.1.in ${PROJECT_BINARY_DIR}/chunkcount.1 @ONLY)
# -Tascii -P-cbou: plain ASCII, with no escape sequences or overstriking for bold and
# underline; -rHY=0: no word broken by hyphenation. The ZIP's text files are then
# given CR LF line ends (cmake/crlf-text.cmake, which also refuses anything but ASCII).
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/chunkcount-lf.txt
  COMMAND ${CHUNKCOUNT_GROFF} -man -Tascii -P-cbou -rHY=0 ${PROJECT_BINARY_DIR}/chunkcount.1
          > ${PROJECT_BINARY_DIR}/chunkcount-lf.txt
  DEPENDS ${PROJECT_BINARY_DIR}/chunkcount.1 VERBATIM)
function(chunkcount_crlf in out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/crlf-text.cmake
    DEPENDS ${in} ${PROJECT_SOURCE_DIR}/cmake/crlf-text.cmake VERBATIM)
endfunction()
chunkcount_crlf(${PROJECT_BINARY_DIR}/chunkcount-lf.txt ${PROJECT_BINARY_DIR}/chunkcount.txt)
chunkcount_crlf(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)
add_custom_target(chunkcount_docs ALL
  DEPENDS ${PROJECT_BINARY_DIR}/chunkcount.txt ${PROJECT_BINARY_DIR}/LICENSE.txt)

install(TARGETS chunkcount RUNTIME DESTINATION . COMPONENT tool)
install(FILES ${PROJECT_BINARY_DIR}/chunkcount.txt DESTINATION . COMPONENT tool)
install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT tool)

# `cpack` in the build directory: chunkcount-VERSION-win64.zip.
set(CPACK_PACKAGE_NAME chunkcount)
set(CPACK_PACKAGE_VENDOR "chunkcount developers")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_CHUNKCOUNT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/source-date.cmake)
include(CPack)
