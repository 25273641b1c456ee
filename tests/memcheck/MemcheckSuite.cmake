# kx under valgrind's memcheck: a few runs that between them take every mode
# (listing, quiet listing, version, history, usage after an unknown switch).
# Any memory error or leak fails the test (--error-exitcode). Memcheck must
# replace malloc, which it cannot do in a statically linked program, so the
# memcheck preset links kx dynamically.
if(KX_STATIC_LINK)
  message(FATAL_ERROR "KX_MEMCHECK_TESTS needs KX_STATIC_LINK=OFF (use the memcheck preset)")
endif()
find_program(KX_VALGRIND valgrind)
if(NOT KX_VALGRIND)
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "CI needs valgrind for the memcheck tests")
  endif()
  add_test(NAME memcheck.Unavailable
           COMMAND ${CMAKE_COMMAND} -E echo "memcheck not run: valgrind not found")
  set_tests_properties(memcheck.Unavailable PROPERTIES SKIP_REGULAR_EXPRESSION "not run")
  return()
endif()

foreach(run IN ITEMS "Listing=1000" "Quiet=100000 -q" "Version=-v" "History=-h" "Usage=-x")
  string(REPLACE "=" ";" run "${run}")
  list(GET run 0 name)
  list(GET run 1 args)
  separate_arguments(args UNIX_COMMAND "${args}")
  add_test(NAME memcheck.${name}
           COMMAND ${KX_VALGRIND} -q --error-exitcode=99 --leak-check=full
                   --errors-for-leak-kinds=definite,indirect,possible
                   --show-leak-kinds=definite,indirect,possible $<TARGET_FILE:kx> ${args})
  set_tests_properties(memcheck.${name} PROPERTIES LABELS memcheck)
endforeach()
