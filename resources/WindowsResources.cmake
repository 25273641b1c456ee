# The Windows form of the stored data: a resource script with a VERSIONINFO
# resource made from the configured version.txt and an RCDATA resource
# X_HISTORY_INFO holding the same bytes the packer makes of history.txt (CR
# LF between lines, none after the last, one NUL at the end). windres
# compiles it into kx.exe. Sets KX_WINDOWS_RC in the parent scope.

# RC string literal: a doubled quote stands for a quote, a backslash
# starts an escape.
function(kx_rc_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(_kx_version_txt ${CMAKE_CURRENT_BINARY_DIR}/version.txt)
set(_kx_history_txt ${CMAKE_CURRENT_SOURCE_DIR}/history.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/version.txt ${_kx_history_txt})

# The lines are walked with string(FIND) rather than as a CMake list, so a
# value may hold semicolons and brackets.
file(READ ${_kx_version_txt} _kx_text)
set(KX_RC_STRING_VALUES "")
set(KX_RC_LANGUAGE "")
while(NOT _kx_text STREQUAL "")
  string(FIND "${_kx_text}" "\n" _kx_end)
  if(_kx_end EQUAL -1)
    set(_kx_line "${_kx_text}")
    set(_kx_text "")
  else()
    string(SUBSTRING "${_kx_text}" 0 ${_kx_end} _kx_line)
    math(EXPR _kx_end "${_kx_end} + 1")
    string(SUBSTRING "${_kx_text}" ${_kx_end} -1 _kx_text)
  endif()
  string(REGEX REPLACE "\r$" "" _kx_line "${_kx_line}")
  if(_kx_line STREQUAL "" OR _kx_line MATCHES "^#")
    continue()
  endif()
  string(FIND "${_kx_line}" "=" _kx_equals)
  if(_kx_equals LESS 1)
    message(FATAL_ERROR "version.txt: not a KEY=VALUE line: ${_kx_line}")
  endif()
  string(SUBSTRING "${_kx_line}" 0 ${_kx_equals} _kx_key)
  math(EXPR _kx_equals "${_kx_equals} + 1")
  string(SUBSTRING "${_kx_line}" ${_kx_equals} -1 _kx_value)
  if(_kx_key STREQUAL "Translation")
    if(NOT _kx_value MATCHES "^([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]) ([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f])$")
      message(FATAL_ERROR "version.txt: Translation must be two hexadecimal words: ${_kx_value}")
    endif()
    string(TOUPPER "${CMAKE_MATCH_1}" KX_RC_LANGUAGE)
    string(TOUPPER "${CMAKE_MATCH_2}" KX_RC_CODE_PAGE)
  else()
    kx_rc_string("${_kx_key}" _kx_key)
    kx_rc_string("${_kx_value}" _kx_value)
    string(APPEND KX_RC_STRING_VALUES "      VALUE ${_kx_key}, ${_kx_value}\n")
  endif()
endwhile()
if(KX_RC_LANGUAGE STREQUAL "")
  message(FATAL_ERROR "version.txt: no Translation line")
endif()
set(KX_RC_STRING_TABLE "${KX_RC_LANGUAGE}${KX_RC_CODE_PAGE}")
math(EXPR KX_RC_CODE_PAGE_DECIMAL "0x${KX_RC_CODE_PAGE}")
set(KX_RC_FILE_VERSION "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")

# The history bytes, worked on as hex pairs ("2b 2d ... ") so any byte
# survives: line ends become LF, the last one goes, each LF becomes CR LF,
# and a NUL closes the text.
file(READ ${_kx_history_txt} _kx_hex HEX)
string(REGEX REPLACE "(..)" "\\1 " _kx_hex "${_kx_hex}")
string(REPLACE "0d 0a " "0a " _kx_hex "${_kx_hex}")
string(REGEX REPLACE "0a $" "" _kx_hex "${_kx_hex}")
string(REGEX REPLACE "0d $" "" _kx_hex "${_kx_hex}")
string(REPLACE "0a " "0d 0a " _kx_hex "${_kx_hex}")
string(APPEND _kx_hex "00 ")
string(REGEX REPLACE "(..) " "\\\\x\\1" _kx_hex "${_kx_hex}")
# 16 bytes ("\xhh" each) to a line of the script.
string(REPEAT "." 64 _kx_line_pattern)
string(REGEX REPLACE "(${_kx_line_pattern})" "\\1\"\n  \"" _kx_hex "${_kx_hex}")
set(KX_RC_HISTORY_BYTES "  \"${_kx_hex}\"\n")

set(KX_WINDOWS_RC ${CMAKE_CURRENT_BINARY_DIR}/kx.rc)
configure_file(kx.rc.in ${KX_WINDOWS_RC} @ONLY)
set(KX_WINDOWS_RC ${KX_WINDOWS_RC} PARENT_SCOPE)
