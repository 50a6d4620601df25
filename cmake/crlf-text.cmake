# Writes IN to OUT with CR LF line ends, those of Windows text files, and fails
# if IN holds anything but printable ASCII, tabs and line feeds, which a console or
# an editor in another code page would show wrongly.
#   cmake -DIN=FILE -DOUT=FILE -P cmake/crlf-text.cmake
file(READ "${IN}" text)
string(REGEX MATCH "[^\t\n -~]" stray "${text}")
if(NOT stray STREQUAL "")
  message(FATAL_ERROR "${IN}: not plain ASCII text")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
