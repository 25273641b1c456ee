# Installation, packaging and reproducible-build settings of kx.
#
# `cmake --install` puts kx into bin/ and its manual page into share/man/man1/;
# `cpack` turns the same install tree into a Debian package (for a Windows
# build, a .zip with kx.exe, the manual as plain text and the licence;
# elsewhere a .tar.gz).

include(GNUInstallDirs)

# --- Reproducible output -----------------------------------------------------
# Two builds of one commit must give the same bytes whatever directory they run
# in, so no source or build path may reach the objects (debug info, __FILE__).
if(NOT MSVC)
  foreach(target kxcore kx)
    target_compile_options(${target} PRIVATE
      "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=" "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
  endforeach()
endif()
# PE files carry a link time in their header unless told otherwise.
if(MINGW)
  target_link_options(kx PRIVATE "LINKER:--no-insert-timestamp")
endif()

# The one timestamp a package may carry: SOURCE_DATE_EPOCH when the caller sets
# it, else the date of the last commit, else the date of this file's checkout.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KX_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
      OUTPUT_VARIABLE KX_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
  if(NOT KX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP "${CMAKE_SOURCE_DIR}/CMakeLists.txt" KX_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()

# --- Installation ----------------------------------------------------------
# Directories the install creates get fixed modes, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS kx RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The manual page carries this build's version and bug-report address.
configure_file(doc/kx.1.in "${CMAKE_BINARY_DIR}/kx.1" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/kx.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
# Debian wants a copyright notice and a changelog beside every package; the
# licence goes with the documentation wherever kx is installed (the .deb keeps
# it in the copyright notice alone, the .zip as LICENSE.txt).
install(FILES packaging/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES packaging/changelog DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# --- Packages -----------------------------------------------------------------
# A statically linked kx needs no shared libraries and ships with a lintian
# override that says it is meant.
get_target_property(kx_link_options kx LINK_OPTIONS)
if(kx_link_options MATCHES "(^|;)-static(;|$)")
  set(KX_LINKED_STATICALLY ON)
else()
  set(KX_LINKED_STATICALLY OFF)
endif()

set(CPACK_PACKAGE_NAME kx)
set(CPACK_PACKAGE_VENDOR "the kx developers")
set(CPACK_PACKAGE_CONTACT "kx developers <${KX_BUG_REPORT_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list every prime up to a limit in aligned columns")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "kx lists every prime number from 2 up to a limit N (at most 268435456)\n"
  "in a fixed, column-aligned console format. It finds them with the sieve\n"
  "of Eratosthenes and prints them as one comma-separated listing fitted to\n"
  "80-character lines.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME "kx-${PROJECT_VERSION}-win64")
  else()
    set(CPACK_PACKAGE_FILE_NAME "kx-${PROJECT_VERSION}-win32")
  endif()
else()
  # A Debian package only for a Linux build whose Debian architecture is
  # known: a cross build's from its target processor, a native one from dpkg.
  # Any other system, or a Linux without dpkg, gets the install tree as a
  # .tar.gz, and configuring goes on.
  set(kx_debian_architecture "")
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CROSSCOMPILING)
    set(kx_debian_architectures "aarch64=arm64" "x86_64=amd64" "s390x=s390x" "arm=armhf"
                                 "i686=i386")
    foreach(pair IN LISTS kx_debian_architectures)
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 processor)
      if(CMAKE_SYSTEM_PROCESSOR STREQUAL processor)
        list(GET pair 1 kx_debian_architecture)
      endif()
    endforeach()
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_program(KX_DPKG dpkg)
    if(KX_DPKG)
      execute_process(COMMAND "${KX_DPKG}" --print-architecture
                      OUTPUT_VARIABLE kx_debian_architecture
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(kx_debian_architecture)
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${kx_debian_architecture}")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION math)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kx.example.org/")
    if(NOT KX_LINKED_STATICALLY)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
  else()
    message(STATUS "No Debian package for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}: "
                   "cpack packs the install tree as a .tar.gz")
    set(CPACK_GENERATOR TGZ)
  endif()
endif()

# Settings read by cpack itself and by the staging fix-up below.
set(KX_MAN_SOURCE "${CMAKE_BINARY_DIR}/kx.1")
set(KX_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
configure_file(cmake/CPackProjectConfig.cmake.in
               "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/CPackStage.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/CPackNormalize.cmake")

include(CPack)
