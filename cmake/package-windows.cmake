# What `cmake --install` and `cpack` make of a Windows build: a ZIP holding
# chunkcount.exe, the license and the manual as plain text, all at its top level.
# The manual is rendered by groff on the build machine (Debian: groff-base).
find_program(CHUNKCOUNT_GROFF groff REQUIRED)
configure_file(man/chunkcount.1.in ${PROJECT_BINARY_DIR}/chunkcount.1 @ONLY)
# -Tutf8 -P-cbou: plain characters, with no escape sequences or overstriking for
# bold and underline; -rHY=0: no word broken by hyphenation.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/chunkcount.txt
  COMMAND ${CHUNKCOUNT_GROFF} -man -Tutf8 -P-cbou -rHY=0 ${PROJECT_BINARY_DIR}/chunkcount.1
          > ${PROJECT_BINARY_DIR}/chunkcount.txt
  DEPENDS ${PROJECT_BINARY_DIR}/chunkcount.1 VERBATIM)
add_custom_target(chunkcount_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/chunkcount.txt)

install(TARGETS chunkcount RUNTIME DESTINATION . COMPONENT tool)
install(FILES ${PROJECT_BINARY_DIR}/chunkcount.txt DESTINATION . COMPONENT tool)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT tool)

# `cpack` in the build directory: chunkcount-VERSION-win64.zip.
set(CPACK_PACKAGE_NAME chunkcount)
set(CPACK_PACKAGE_VENDOR "chunkcount developers")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
