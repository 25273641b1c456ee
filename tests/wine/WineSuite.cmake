# The end-to-end suite a second time, against the Windows build of kx run
# under Wine: kx.exe is cross-built with MinGW-w64 into <build>/windows and
# every test of kx_e2e_tests is registered again as "wine.<name>" with the
# label "wine". Without MinGW-w64 or Wine a single skipped test says so.
set(kx_wine_missing "")
foreach(entry IN ITEMS KX_MINGW_CXX=x86_64-w64-mingw32-g++ KX_WINE=wine KX_WINEBOOT=wineboot
                       KX_WINESERVER=wineserver)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 variable)
  list(GET entry 1 program)
  find_program(${variable} ${program})
  if(NOT ${variable})
    list(APPEND kx_wine_missing ${program})
  endif()
endforeach()
list(JOIN kx_wine_missing ", " kx_wine_missing)

if(kx_wine_missing)
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "CI needs MinGW-w64 and Wine for the Windows build's tests; "
                        "not found: ${kx_wine_missing}")
  endif()
  add_test(NAME wine.Unavailable
           COMMAND ${CMAKE_COMMAND} -E echo "Windows build not tested: not found: ${kx_wine_missing}")
  set_tests_properties(wine.Unavailable PROPERTIES LABELS wine SKIP_REGULAR_EXPRESSION "not tested")
  return()
endif()

# Debian's `wine` starts the 32-bit loader whenever wine32 is installed, and
# on a machine that cannot run 32-bit programs that loader does not start.
# kx.exe is a 64-bit program: Wine's 64-bit loader is all it needs, and
# wineboot is then run through it as well.
set(kx_wine_loader ${KX_WINE})
set(kx_wine_boot ${KX_WINEBOOT})
set(kx_wine_boot_arg "")
execute_process(COMMAND ${KX_WINE} --version RESULT_VARIABLE kx_wine_result OUTPUT_QUIET
                ERROR_QUIET)
if(NOT kx_wine_result EQUAL 0)
  find_program(KX_WINE64_LOADER wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
  if(NOT KX_WINE64_LOADER)
    message(FATAL_ERROR "${KX_WINE} does not start, and Wine's 64-bit loader was not found")
  endif()
  set(kx_wine_loader ${KX_WINE64_LOADER})
  set(kx_wine_boot ${KX_WINE64_LOADER})
  set(kx_wine_boot_arg wineboot)
endif()

include(ExternalProject)
set(kx_windows_dir ${CMAKE_BINARY_DIR}/windows)
ExternalProject_Add(kx_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${kx_windows_dir}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CROSSCOMPILING_EMULATOR=${kx_wine_loader}
    -DKX_WERROR=${KX_WERROR}
    -DKX_BUG_REPORT_ADDRESS=${KX_BUG_REPORT_ADDRESS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${kx_windows_dir}/kx.exe ${kx_windows_dir}/kx_rawrun.exe)
add_dependencies(kx_e2e_tests kx_windows)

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
if(NOT kx_wine_loader STREQUAL KX_WINE)
  # The programs Wine starts for itself must come from the same loader.
  list(APPEND kx_wine_env "WINELOADER=${kx_wine_loader}")
endif()
# A server left running by an interrupted run is reused. Wine's helper
# processes outlive wineboot, so they must not hold on to CTest's output pipe:
# what they say goes to wineprefix.log.
# The server can only start in an existing prefix folder, so the folder comes
# first; the shutdown finds no server when one already went away by itself.
add_test(NAME wine.Prefix
  COMMAND sh -c "exec </dev/null >\"$3\" 2>&1; mkdir -p \"$4\" && \"$1\" --persistent && \"$2\" $5 --init"
          sh ${KX_WINESERVER} ${kx_wine_boot} ${CMAKE_BINARY_DIR}/wineprefix.log
          ${CMAKE_BINARY_DIR}/wineprefix ${kx_wine_boot_arg})
add_test(NAME wine.Shutdown COMMAND sh -c "\"$1\" --kill || true" sh ${KX_WINESERVER})
set_tests_properties(wine.Prefix PROPERTIES
  LABELS wine FIXTURES_SETUP kx_wine ENVIRONMENT "${kx_wine_env}" TIMEOUT 180)
set_tests_properties(wine.Shutdown PROPERTIES
  LABELS wine FIXTURES_CLEANUP kx_wine ENVIRONMENT "${kx_wine_env}")

gtest_discover_tests(kx_e2e_tests
  TEST_PREFIX "wine."
  TEST_LIST kx_wine_tests
  DISCOVERY_TIMEOUT 60
  NO_PRETTY_VALUES
  PROPERTIES LABELS wine FIXTURES_REQUIRED kx_wine)

# A list-valued property does not survive gtest_discover_tests' PROPERTIES,
# so the environment is set by a script CTest runs after discovery.
set(kx_wine_test_env
  ${kx_wine_env}
  "KX_BINARY=${kx_windows_dir}/kx.exe"
  "KX_EMULATOR=${kx_wine_loader}"
  "KX_RAWRUN=${kx_windows_dir}/kx_rawrun.exe")
# Wine keeps the user's locale settings in the prefix's registry and rewrites
# them whenever a process starts under another locale, so a test that runs kx
# under a locale of its own must not share the prefix with any other test at
# the same time: it runs alone.
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/wine_environment.cmake
  CONTENT "set_tests_properties(\${kx_wine_tests} PROPERTIES ENVIRONMENT [==[@kx_wine_test_env@]==])
foreach(test IN LISTS kx_wine_tests)
  if(test MATCHES \"^wine[.]Locale[.]\")
    set_tests_properties(\${test} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
"
  @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_BINARY_DIR}/wine_environment.cmake)
