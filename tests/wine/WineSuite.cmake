# The end-to-end suite again, against each Windows build of kx run under
# Wine: the 64-bit kx.exe (x86_64-w64-mingw32) into <build>/windows and the
# 32-bit one (i686-w64-mingw32) into <build>/windows-i686 are cross-built with
# MinGW-w64, and every test of kx_e2e_tests is registered again as
# "wine64.<name>" and "wine32.<name>", all with the label "wine". Where a tool
# is missing, a skipped test (wine.Unavailable, wine32.Unavailable) says so.
#
# Each suite names its Wine loader: wine64 for 64-bit programs, the 32-bit
# loader of Debian's wine32:i386 for 32-bit ones. (The `wine` command takes
# the 32-bit loader whenever it is installed, for either kind of program.)
find_program(KX_WINESERVER wineserver)
find_program(KX_SETARCH setarch)
find_program(KX_WINE64 wine64 PATHS /usr/lib/wine)
find_program(KX_WINE32 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KX_MINGW64_CXX x86_64-w64-mingw32-g++-posix)
find_program(KX_MINGW32_CXX i686-w64-mingw32-g++-posix)

# kx_wine_unavailable(NAME MISSING): a skipped test NAME.Unavailable that
# names what is missing; in CI ($CI set), whose machine must have it, an error.
function(kx_wine_unavailable name missing)
  list(JOIN missing ", " missing)
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "CI needs MinGW-w64 and Wine for the Windows builds' tests; "
                        "not found: ${missing}")
  endif()
  add_test(NAME ${name}.Unavailable
           COMMAND ${CMAKE_COMMAND} -E echo "${name}: not tested: not found: ${missing}")
  set_tests_properties(${name}.Unavailable PROPERTIES LABELS wine SKIP_REGULAR_EXPRESSION "not tested")
endfunction()

set(missing "")
foreach(entry IN ITEMS "KX_MINGW64_CXX=x86_64-w64-mingw32-g++-posix (mingw-w64)"
                       "KX_WINE64=wine64 (wine64)" "KX_WINESERVER=wineserver (wine)"
                       "KX_SETARCH=setarch (util-linux)")
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 variable)
  if(NOT ${variable})
    list(GET entry 1 program)
    list(APPEND missing "${program}")
  endif()
endforeach()
if(missing)
  kx_wine_unavailable(wine "${missing}")
  return()
endif()

set(kx_wine_builds "wine64=windows=x86_64-w64-mingw32=${KX_WINE64}")
# The 32-bit program is built wherever its compiler is, for its package, and
# tested where 32-bit Wine runs. Some machines cannot run 32-bit x86 programs
# at all (a kernel without IA-32 emulation answers "Exec format error"), and
# 32-bit Wine is one: there it runs under qemu-i386 (Wine32UnderQemu.cmake),
# and where that cannot be done either, that is the machine, not a missing
# package, so the suite is then skipped with the reason, in CI too.
set(kx_wine32_runs OFF)
set(kx_wine32_via_qemu "")
set(kx_wine32_emulator "")
if(KX_MINGW32_CXX)
  set(loader "")
  if(KX_WINE32)
    set(loader ${KX_WINE32})
  endif()
  list(APPEND kx_wine_builds "wine32=windows-i686=i686-w64-mingw32=${loader}")
endif()
if(NOT KX_MINGW32_CXX OR NOT KX_WINE32)
  set(missing "")
  if(NOT KX_MINGW32_CXX)
    list(APPEND missing "i686-w64-mingw32-g++-posix (mingw-w64)")
  endif()
  if(NOT KX_WINE32)
    list(APPEND missing "32-bit Wine (wine32:i386)")
  endif()
  kx_wine_unavailable(wine32 "${missing}")
else()
  execute_process(COMMAND ${KX_WINE32} --version RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(NOT failed)
    set(kx_wine32_runs ON)
  else()
    include(${CMAKE_CURRENT_LIST_DIR}/Wine32UnderQemu.cmake)
  endif()
endif()

include(ExternalProject)
# kx_windows_build(NAME TRIPLE): cross-builds kx.exe and its launcher into
# <build>/NAME with the toolchain file of TRIPLE, as target kx_NAME.
function(kx_windows_build name triple loader)
  set(dir ${CMAKE_BINARY_DIR}/${name})
  string(REPLACE "-" "_" target "kx_${name}")
  ExternalProject_Add(${target}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${triple}.cmake
      -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_CROSSCOMPILING_EMULATOR=${loader}"
      -DKX_WERROR=${KX_WERROR}
      -DKX_BUG_REPORT_ADDRESS=${KX_BUG_REPORT_ADDRESS}
      -DKX_BUILD_BENCHMARKS=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${dir}/kx.exe ${dir}/kx_rawrun.exe)
  add_dependencies(kx_e2e_tests ${target})
endfunction()
foreach(build IN LISTS kx_wine_builds)
  string(REPLACE "=" ";" build "${build}")
  list(GET build 1 dir)
  list(GET build 2 triple)
  list(GET build 3 loader)
  kx_windows_build(${dir} ${triple} "${loader}")
endforeach()

# Wine maps a few things at fixed addresses as a process starts (the shared
# user data at 0x7ffe0000 among them), and now and then the system's
# randomised layout of the new process already holds one: that start fails
# with exit code 1 and, the debug channels being off, writes nothing
# ("failed to map the shared user data: c0000018" with them on). Run after
# run of kx.exe, 4 starts of 9,720 failed so (one failed a CI run); with the
# layout fixed (setarch -R), none of 9,000. So every Wine process of the
# suites, the prefix's wineboot included, starts with the layout fixed, and
# the processes Wine starts from it inherit that.
set(kx_fixed_layout ${CMAKE_BINARY_DIR}/wine-fixed-layout)
# kx_fixed_layout_command(NAME PROGRAM): <build>/wine-fixed-layout/NAME runs
# PROGRAM with its arguments so.
function(kx_fixed_layout_command name program)
  file(CONFIGURE OUTPUT ${kx_fixed_layout}/${name} @ONLY CONTENT
    "#!/bin/sh\nexec '${KX_SETARCH}' -R '${program}' \"$@\"\n")
  file(CHMOD ${kx_fixed_layout}/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

# One throw-away Wine prefix inside the build tree, made once by the first
# test and shared by all; no display, no debug chatter, no Mono or Gecko
# installer prompts. Its server is kept running for the whole suite: one that
# starts afresh for each test costs seconds per test.
set(kx_wine_env
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "DISPLAY="
  "WAYLAND_DISPLAY=")
# A server left running by an interrupted run is reused. Wine's helper
# processes outlive wineboot, so they must not hold on to CTest's output pipe:
# what they say goes to wineprefix.log.
# The server can only start in an existing prefix folder, so the folder comes
# first; the shutdown finds no server when one already went away by itself.
# Where 32-bit Wine runs under qemu, wineboot runs so too, or the prefix
# would lack its 32-bit half; the server it talks to is started outside.
# Making a prefix leaves Wine's services starting anew every ten seconds for
# half a minute afterwards; each start rewrites the user's locale settings
# in the prefix's registry to its own locale, so a test that ran kx under
# another locale then read half-rewritten settings (run right after the
# prefix was made, 7 runs of 8 failed). So the server that made the prefix
# is ended, and a new one starts the session with a program that only
# exits: its services start at once, and none starts later.
add_test(NAME wine.Prefix
  COMMAND sh -c "exec </dev/null >\"$3\" 2>&1; mkdir -p \"$4\" && \"$1\" --persistent && \"$5\" -R \${6:+\"$6\"} \"$2\" wineboot --init && \"$1\" -k && \"$1\" -w && \"$1\" --persistent && \"$5\" -R \"$2\" cmd /c exit"
          sh ${KX_WINESERVER} ${KX_WINE64} ${CMAKE_BINARY_DIR}/wineprefix.log
          ${CMAKE_BINARY_DIR}/wineprefix ${KX_SETARCH} ${kx_wine32_via_qemu})
add_test(NAME wine.Shutdown COMMAND sh -c "\"$1\" --kill || true" sh ${KX_WINESERVER})
set_tests_properties(wine.Prefix PROPERTIES
  LABELS wine FIXTURES_SETUP kx_wine ENVIRONMENT "${kx_wine_env};WINELOADER=${KX_WINE64}" TIMEOUT 180)
set_tests_properties(wine.Shutdown PROPERTIES
  LABELS wine FIXTURES_CLEANUP kx_wine ENVIRONMENT "${kx_wine_env}")

# A list-valued property does not survive gtest_discover_tests' PROPERTIES,
# so the environment is set by a script CTest runs after discovery.
# Wine keeps the user's locale settings and time zone in the prefix's
# registry and rewrites them whenever a process starts under another locale
# or time zone, so a test that runs kx under a locale or time zone of its own
# must not share the prefix with any other test at the same time: it runs
# alone.
set(kx_wine_environment "")
foreach(build IN LISTS kx_wine_builds)
  string(REPLACE "=" ";" build "${build}")
  list(GET build 0 prefix)
  list(GET build 1 dir)
  list(GET build 3 loader)
  set(dir ${CMAKE_BINARY_DIR}/${dir})
  if(prefix STREQUAL "wine32" AND NOT kx_wine32_runs)
    continue()
  endif()
  gtest_discover_tests(kx_e2e_tests
    TEST_PREFIX "${prefix}."
    TEST_LIST kx_${prefix}_tests
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES LABELS wine FIXTURES_REQUIRED kx_wine)
  # A program that starts another one (the launcher) needs its loader
  # named, or Wine would take the `wine` command's. The tests start the
  # loader itself, or the program that runs it under qemu.
  set(emulator ${loader})
  if(prefix STREQUAL "wine32" AND kx_wine32_emulator)
    set(emulator ${kx_wine32_emulator})
  endif()
  kx_fixed_layout_command(${prefix} ${emulator})
  set(emulator ${kx_fixed_layout}/${prefix})
  set(environment
    ${kx_wine_env}
    "WINELOADER=${loader}"
    "KX_BINARY=${dir}/kx.exe"
    "KX_EMULATOR=${emulator}"
    "KX_RAWRUN=${dir}/kx_rawrun.exe")
  string(APPEND kx_wine_environment
    "set_tests_properties(\${kx_${prefix}_tests} PROPERTIES ENVIRONMENT [==[${environment}]==])
foreach(test IN LISTS kx_${prefix}_tests)
  if(test MATCHES \"^${prefix}[.](Locale|TimeZone)[.]\")
    set_tests_properties(\${test} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/wine_environment.cmake
  CONTENT "${kx_wine_environment}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_BINARY_DIR}/wine_environment.cmake)
