# The threads of a run race-checked by ThreadSanitizer (the tsan preset,
# clang): kx_race_tests, the pipeline's tests, the orders of its threads
# forced one by one among them, and the sieve's on several threads; and kx
# itself listing on two threads into a file and into a pipe, and on up to
# six into /dev/null. Any report
# fails the test that made it (halt_on_error). The suites' allocator that
# fails on demand replaces operator new, which the sanitizer's runtime
# defines too, so kx_race_tests links a stand-in that fails none
# (FailingAllocations_tsan.cpp) and the other suites are not built here.
if(KX_STATIC_LINK)
  message(FATAL_ERROR "KX_THREAD_SANITIZER_TESTS needs KX_STATIC_LINK=OFF (use the tsan preset)")
endif()
set(kx_tsan_options "halt_on_error=1 second_deadlock_stack=1")

add_executable(kx_race_tests
  ListingPipeline_test.cpp
  Sieve_test.cpp
  tsan/FailingAllocations_tsan.cpp
)
target_link_libraries(kx_race_tests PRIVATE kxcore kx_test_support GTest::gtest GTest::gtest_main)
kx_set_warnings(kx_race_tests)
gtest_discover_tests(kx_race_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES LABELS tsan ENVIRONMENT "TSAN_OPTIONS=${kx_tsan_options}")

# kx lists on two threads from about 4.2 million up: N with the ring of
# eight segments wrapped at the largest segment the sieve takes (128 KiB),
# so at whatever size this processor's cache gives it (and on four threads
# into /dev/null); and the largest (six there, where there are processors).
math(EXPR kx_ring_wrapped "(9 * 128 * 1024 + 1) * 30")
foreach(n IN ITEMS ${kx_ring_wrapped} 268435456)
  add_test(NAME tsan.ThreadedListing.${n}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/threaded_listing.sh $<TARGET_FILE:kx> ${n})
  set_tests_properties(tsan.ThreadedListing.${n} PROPERTIES LABELS tsan
                       ENVIRONMENT "TSAN_OPTIONS=${kx_tsan_options}"
                       SKIP_REGULAR_EXPRESSION "not race-checked")
endforeach()
