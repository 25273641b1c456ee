# kx for Linux on other processors, tested from this build under qemu-user,
# each cross-built with its toolchain file into <build>/<name>:
#   aarch64   64-bit ARM
#   s390x     IBM Z, big-endian
#   armhf     32-bit ARM (ARMv7, hardware floating point)
#   i386      32-bit x86, under qemu too, so that it is tested on machines
#             that cannot execute 32-bit x86 code
# For each:
#   <name>.UnitTests   the unit tests, built for the target, run under qemu;
#   <name>.<test>      every test of kx_e2e_tests and kx_fault_tests, run on
#                      this machine against the target's kx, which they start
#                      through a wrapper around qemu (KX_QEMU);
# all with the label "qemu". No binfmt handler is registered: every program
# of the target is started through qemu by name. Without the cross compiler,
# qemu or GoogleTest's sources, a skipped test says so.
#
# The emulated C library reads this machine's locale archive, which a
# machine of the other byte order cannot use; so the locales the tests need
# are compiled for the target's byte order into <build>/<name>/locales, and
# the wrapper points LOCPATH there.
include(ExternalProject)
find_program(KX_LOCALEDEF localedef)
set(kx_test_locales "de_DE=UTF-8=de_DE.UTF-8" "tr_TR=ISO-8859-9=tr_TR.ISO-8859-9"
                    "tr_TR=UTF-8=tr_TR.UTF-8")

# Each target: its name (the tests' prefix), its GNU triple (the toolchain
# file's and the cross compiler's name) and qemu's name for its processor.
set(kx_cross_targets "aarch64=aarch64-linux-gnu=aarch64" "s390x=s390x-linux-gnu=s390x"
                     "armhf=arm-linux-gnueabihf=arm" "i386=i686-linux-gnu=i386")

foreach(target IN LISTS kx_cross_targets)
  string(REPLACE "=" ";" target "${target}")
  list(GET target 0 arch)
  list(GET target 1 triple)
  list(GET target 2 processor)
  set(missing "")
  find_program(KX_${arch}_CXX ${triple}-g++)
  find_program(KX_${arch}_QEMU qemu-${processor}-static)
  find_program(KX_${arch}_OBJCOPY ${triple}-objcopy)
  if(NOT KX_${arch}_CXX OR NOT KX_${arch}_OBJCOPY)
    list(APPEND missing "${triple}-g++ (Debian package g++-${triple})")
  endif()
  if(NOT KX_${arch}_QEMU)
    list(APPEND missing "qemu-${processor}-static (Debian package qemu-user-static)")
  endif()
  if(NOT EXISTS ${KX_GOOGLETEST_SOURCE}/CMakeLists.txt)
    list(APPEND missing "GoogleTest sources in ${KX_GOOGLETEST_SOURCE} (Debian package googletest)")
  endif()
  if(missing)
    list(JOIN missing ", " missing)
    if(DEFINED ENV{CI})
      message(FATAL_ERROR "CI needs the ${arch} cross build's tools; not found: ${missing}")
    endif()
    add_test(NAME ${arch}.Unavailable
             COMMAND ${CMAKE_COMMAND} -E echo "${arch} build not tested: not found: ${missing}")
    set_tests_properties(${arch}.Unavailable PROPERTIES LABELS qemu
                         SKIP_REGULAR_EXPRESSION "not tested")
    continue()
  endif()

  set(dir ${CMAKE_BINARY_DIR}/${arch})
  ExternalProject_Add(kx_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${triple}.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DKX_WERROR=${KX_WERROR}
      -DKX_BUG_REPORT_ADDRESS=${KX_BUG_REPORT_ADDRESS}
      -DKX_BUILD_BENCHMARKS=OFF
      -DKX_WINE_TESTS=OFF
      -DKX_CROSS_TESTS=OFF
      -DKX_GOOGLETEST_SOURCE=${KX_GOOGLETEST_SOURCE}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${dir}/kx ${dir}/tests/kx_unit_tests)
  add_dependencies(kx_e2e_tests kx_${arch})

  # The wrapper the host's suites start the target's programs with. The
  # program itself keeps its name (kx's banner shows the file it was loaded
  # from).
  if(arch STREQUAL "s390x")
    set(byte_order --big-endian)
  else()
    set(byte_order --little-endian)
  endif()
  set(locale_files "")
  if(KX_LOCALEDEF)
    foreach(locale IN LISTS kx_test_locales)
      string(REPLACE "=" ";" locale "${locale}")
      list(GET locale 0 source)
      list(GET locale 1 charmap)
      list(GET locale 2 name)
      # localedef ends with 1 after mere warnings; the written file counts.
      add_custom_command(OUTPUT ${dir}/locales/${name}/LC_CTYPE
        COMMAND ${KX_LOCALEDEF} ${byte_order} --no-archive -i ${source} -f ${charmap}
                ${dir}/locales/${name} || test -f ${dir}/locales/${name}/LC_CTYPE
        COMMENT "Compiling the locale ${name} for ${arch}")
      list(APPEND locale_files ${dir}/locales/${name}/LC_CTYPE)
    endforeach()
  endif()
  add_custom_target(kx_${arch}_locales ALL DEPENDS ${locale_files})

  set(qemu ${dir}/qemu-${arch})
  file(WRITE ${qemu} "#!/bin/sh
# Runs a program built for ${arch} under qemu-user (written by the build),
# with the locales compiled for it.
LOCPATH='${dir}/locales' exec '${KX_${arch}_QEMU}' -L /usr/${triple} \"$@\"
")
  file(CHMOD ${qemu} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                 WORLD_READ WORLD_EXECUTE)

  # qemu-i386 (Debian 12's 7.2) gives the main thread of a 32-bit x86
  # program the thread pointer of the last thread it started once a signal
  # handler has run in it: pthread_join then fails with EDEADLK. The one unit
  # test that interrupts a write with signals while a second thread reads
  # cannot run there; kx itself handles no signals.
  set(unit_filter "")
  if(arch STREQUAL "i386")
    set(unit_filter --gtest_filter=-SystemPlatform.StandardOutputGoesOnAfterAnInterruptedWrite)
  endif()
  add_test(NAME ${arch}.UnitTests COMMAND ${qemu} ${dir}/tests/kx_unit_tests ${unit_filter})
  set_tests_properties(${arch}.UnitTests PROPERTIES LABELS qemu)
  foreach(suite IN ITEMS kx_e2e_tests kx_fault_tests)
    gtest_discover_tests(${suite}
      TEST_PREFIX "${arch}."
      TEST_LIST kx_${arch}_${suite}
      DISCOVERY_TIMEOUT 60
      NO_PRETTY_VALUES
      PROPERTIES LABELS qemu)
    set(environment "KX_BINARY=${dir}/kx" "KX_QEMU=${qemu}" "KX_OBJCOPY=${KX_${arch}_OBJCOPY}")
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${arch}_${suite}_environment.cmake
      CONTENT "set_tests_properties(\${kx_${arch}_${suite}} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
      @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
      ${CMAKE_CURRENT_BINARY_DIR}/${arch}_${suite}_environment.cmake)
  endforeach()
endforeach()
