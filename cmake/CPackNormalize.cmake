# Run by cpack on each finished package.
#
# cpack writes the members of a .deb's outer ar archive with the modes its
# temporary files got from the umask; set them all to 100644, as dpkg-deb does,
# so that the package does not depend on the umask of whoever built it.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "kx packaging: ${package} is no ar archive")
  endif()
  # Each member: a 60-byte text header (mode at bytes 40..47, size at
  # 48..57), then the data, padded to an even length.
  set(mode_file "${package}.mode")
  file(WRITE "${mode_file}" "100644  ")
  set(offset 8)
  while(offset LESS size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "kx packaging: bad ar member header at ${offset} in ${package}")
    endif()
    math(EXPR mode_offset "${offset} + 40")
    execute_process(
      COMMAND dd "of=${package}" bs=1 "seek=${mode_offset}" conv=notrunc status=none
      INPUT_FILE "${mode_file}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "kx packaging: could not set a member mode in ${package}")
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
  file(REMOVE "${mode_file}")
endforeach()
