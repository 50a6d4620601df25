# Read by cpack before it makes a package. CPack dates the files of a package by
# SOURCE_DATE_EPOCH where it is set; where it is not, by the time of the source's last
# commit, so that two builds of one commit, wherever they are, give the same package.
# A source without its git history leaves the files dated as they were installed.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_CHUNKCOUNT_SOURCE_DIR)
  find_program(CHUNKCOUNT_GIT git)
  if(CHUNKCOUNT_GIT)
    execute_process(COMMAND ${CHUNKCOUNT_GIT} -C ${CPACK_CHUNKCOUNT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE chunkcount_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE chunkcount_git_status ERROR_QUIET)
    if(chunkcount_git_status EQUAL 0 AND chunkcount_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${chunkcount_commit_time})
    endif()
  endif()
endif()
