# Included by WineSuite.cmake where 32-bit Wine cannot start because the
# kernel does not run 32-bit x86 programs: the 32-bit suite then runs Wine
# through i386_via_qemu.sh, which hands every 32-bit program to qemu-i386
# inside a user namespace of its own, with qemu_fixed_noreplace.cpp
# preloaded (without it each Wine process takes minutes to start). The
# shared prefix is made the same way, so that it gets its 32-bit half.
#
# Sets kx_wine32_runs, kx_wine32_via_qemu (a program that runs its arguments
# so: the prefix's wineboot) and kx_wine32_emulator (32-bit Wine run so: the
# tests' emulator); or, where that cannot work here, adds wine32.Unavailable
# with the reason.
find_program(KX_QEMU_I386 qemu-i386-static)
find_program(KX_I686_LINUX_CXX i686-linux-gnu-g++)
set(script ${CMAKE_CURRENT_LIST_DIR}/i386_via_qemu.sh)

set(reason "")
if(NOT KX_QEMU_I386 OR NOT KX_I686_LINUX_CXX)
  set(reason "qemu-i386-static (qemu-user-static) and i686-linux-gnu-g++ (g++-i686-linux-gnu) "
             "are needed to run it under emulation")
else()
  execute_process(COMMAND ${KX_QEMU_I386} ${KX_WINE32} --version
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    set(reason "${KX_WINE32} --version fails under ${KX_QEMU_I386} too")
  else()
    execute_process(COMMAND sh ${script} check
                    RESULT_VARIABLE failed OUTPUT_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(failed)
      set(reason "it cannot run under emulation here: ${why}")
    endif()
  endif()
endif()
if(reason)
  add_test(NAME wine32.Unavailable
           COMMAND ${CMAKE_COMMAND} -E echo "wine32: not tested: this machine cannot run 32-bit "
                   "programs (${KX_WINE32} --version fails), and ${reason}")
  set_tests_properties(wine32.Unavailable PROPERTIES LABELS wine SKIP_REGULAR_EXPRESSION "not tested")
  return()
endif()

set(kx_wine32_runs ON)
message(STATUS "32-bit Wine runs under ${KX_QEMU_I386}: this kernel cannot run 32-bit programs")

set(preload_dir ${CMAKE_BINARY_DIR}/wine32-qemu)
set(preload ${preload_dir}/libkx_fixed_noreplace.so)
set(wine32 ${CMAKE_CURRENT_LIST_DIR}/wine32.sh)
set(source ${CMAKE_CURRENT_LIST_DIR}/qemu_fixed_noreplace.cpp)
set(werror "")
if(KX_WERROR)
  set(werror -Werror)
endif()
add_custom_command(OUTPUT ${preload}
  COMMAND sh ${wine32} --build-preload ${preload} ${werror}
  DEPENDS ${source} ${wine32}
  COMMENT "Building the preload library for 32-bit Wine under qemu-i386"
  VERBATIM)
add_custom_target(kx_wine32_qemu_preload DEPENDS ${preload})
add_dependencies(kx_e2e_tests kx_wine32_qemu_preload)

# Two small programs: `run` runs its arguments so, `wine` runs 32-bit Wine so
# (the tests' emulator; wine32.sh, the command the README gives for the
# 32-bit program, with the library built here).
set(kx_wine32_via_qemu ${CMAKE_BINARY_DIR}/wine32-qemu/run)
set(kx_wine32_emulator ${CMAKE_BINARY_DIR}/wine32-qemu/wine)
file(CONFIGURE OUTPUT ${kx_wine32_via_qemu} @ONLY CONTENT
  "#!/bin/sh\nexec sh '${script}' run '${KX_QEMU_I386}' '${preload}' \"$@\"\n")
file(CONFIGURE OUTPUT ${kx_wine32_emulator} @ONLY CONTENT
  "#!/bin/sh\nKX_WINE32='${KX_WINE32}' KX_WINE32_QEMU_DIR='${preload_dir}' exec sh '${wine32}' \"$@\"\n")
file(CHMOD ${kx_wine32_via_qemu} ${kx_wine32_emulator} PERMISSIONS OWNER_READ OWNER_WRITE
     OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
