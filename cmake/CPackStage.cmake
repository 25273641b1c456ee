# Run by cpack on the staged install tree, before it is packed.
#
# Debian package: manual page and changelog are stored gzip-compressed, without
# the name and time gzip would otherwise record, so the bytes stay the same
# from build to build. The licence is left to the copyright notice, which
# holds its full text: Debian collects licence text there and nowhere else.
# Windows .zip: kx.exe, the manual rendered as plain text and the licence as
# LICENSE.txt (both with CR LF line ends, for Notepad) side by side at the
# top, as Windows users look for them.

set(stage "${CPACK_TEMPORARY_DIRECTORY}")

function(kx_gzip file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "kx packaging: ${file} is missing from the staged tree")
  endif()
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "kx packaging: gzip ${file} failed")
  endif()
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
  set(root "${stage}${CPACK_PACKAGING_INSTALL_PREFIX}")
  kx_gzip("${root}/share/man/man1/kx.1")
  kx_gzip("${root}/share/doc/kx/changelog")
  file(REMOVE "${root}/share/doc/kx/LICENSE")
  if(KX_LINKED_STATICALLY)
    file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
    file(COPY_FILE "${KX_PACKAGING_DIR}/lintian-overrides" "${root}/share/lintian/overrides/kx")
    file(CHMOD "${root}/share/lintian" "${root}/share/lintian/overrides"
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
    file(CHMOD "${root}/share/lintian/overrides/kx"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  # The manual for a Windows reader: the page's Windows text where it speaks of
  # the system (the windows register), and no word broken at a line end, so
  # that Notepad's search finds every word whole.
  find_program(KX_GROFF groff REQUIRED)
  execute_process(
    COMMAND "${KX_GROFF}" -man -Tascii -rHY=0 -rwindows=1 -P-c -P-b -P-u -P-o "${KX_MAN_SOURCE}"
    OUTPUT_VARIABLE manual
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "kx packaging: rendering the manual page failed")
  endif()
  string(REPLACE "\n" "\r\n" manual "${manual}")
  file(WRITE "${stage}/kx.txt" "${manual}")
  file(CHMOD "${stage}/kx.txt" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(READ "${stage}/share/doc/kx/LICENSE" licence)
  string(REPLACE "\n" "\r\n" licence "${licence}")
  file(WRITE "${stage}/LICENSE.txt" "${licence}")
  file(CHMOD "${stage}/LICENSE.txt" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(GLOB programs "${stage}/bin/*")
  file(COPY ${programs} DESTINATION "${stage}")
  file(REMOVE_RECURSE "${stage}/bin" "${stage}/share")
endif()
