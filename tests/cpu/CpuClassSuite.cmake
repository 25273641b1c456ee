# kx run whole on every class of processor this machine can stand in for.
# The default run of the suites gets the best variants this processor runs;
# here the others get theirs:
#   cpu.<class>.EndToEnd   every test of kx_e2e_tests with KX_CPU=<class>
#   cpu.<class>.Faults     kx_fault_tests with KX_CPU=<class>, but for the
#                          memory limits found by bisection (MemoryThreshold):
#                          those take two thirds of the suite and measure
#                          memory, which no variant changes; the default run
#                          has them
# for the classes portable, popcnt and avx2 (a class above the processor's
# own gets what the processor has); and kx under qemu-x86_64 as a Core 2
# (no popcount), a Nehalem (popcount, no AVX) and a Haswell (AVX2):
#   cpu.<model>.SameBytesAsNative   the listing, counted and formed, at the
#                          segment's edges, around the pipeline's ring of
#                          eight segments and at the largest N, byte for
#                          byte as kx writes it natively; a variant that
#                          uses an instruction the model lacks dies there.
# All have the label "cpu" and run in the cpu-classes preset. An x86-64 kx
# only: elsewhere every class is the portable one.
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  message(STATUS "The processor-class suite needs an x86-64 kx; "
                 "this one is for ${CMAKE_SYSTEM_PROCESSOR}")
  return()
endif()

foreach(class IN ITEMS portable popcnt avx2)
  add_test(NAME cpu.${class}.EndToEnd COMMAND kx_e2e_tests)
  add_test(NAME cpu.${class}.Faults
           COMMAND kx_fault_tests --gtest_filter=-*/MemoryThreshold.*)
  set_tests_properties(cpu.${class}.EndToEnd cpu.${class}.Faults PROPERTIES
                       LABELS cpu ENVIRONMENT KX_CPU=${class})
endforeach()

find_program(KX_QEMU_X86_64 qemu-x86_64-static)
if(NOT KX_QEMU_X86_64)
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "CI needs qemu-x86_64-static (Debian package qemu-user-static)")
  endif()
  add_test(NAME cpu.qemu.Unavailable
           COMMAND ${CMAKE_COMMAND} -E echo
                   "older processors not tested: qemu-x86_64-static not found "
                   "(Debian package qemu-user-static)")
  set_tests_properties(cpu.qemu.Unavailable PROPERTIES LABELS cpu
                       SKIP_REGULAR_EXPRESSION "not tested")
  return()
endif()

# The segment's size follows the processor's first-level data cache, so the
# edges are those of the model kx runs as: kx_segment_bytes, linked as kx
# is, tells them under the same model. In N, s stands for the numbers one
# segment stands for; the pipeline's ring holds eight segments, and kx
# lists on two threads from about 4.2 million up.
add_executable(kx_segment_bytes ${CMAKE_CURRENT_LIST_DIR}/segment_bytes.cpp)
target_link_libraries(kx_segment_bytes PRIVATE kxcore)
kx_set_warnings(kx_segment_bytes)
if(KX_STATIC_LINK)
  target_link_options(kx_segment_bytes PRIVATE -static)
endif()
foreach(model IN ITEMS core2duo Nehalem Haswell)
  add_test(NAME cpu.${model}.SameBytesAsNative
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/same_bytes_under_qemu.sh ${KX_QEMU_X86_64} ${model}
                   $<TARGET_FILE:kx> $<TARGET_FILE:kx_segment_bytes>
                   1000 s-1 s+1 8*s-1 8*s+1 9*s+29 268435456)
  set_tests_properties(cpu.${model}.SameBytesAsNative PROPERTIES LABELS cpu)
endforeach()
