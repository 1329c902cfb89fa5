# The parallel slots each test takes, read by CTest once a test directory's
# tests are defined (nv_test_slots). With NV_TEST_BUSY_SLOTS=N (scripts/test
# configures a CI machine's build so, and runs N times the jobs) a test
# takes N of `ctest -j`'s slots, except those tests/test-waits.txt names:
# they spend most of their minutes waiting on poll cycles, timers, peers and
# pages, and take one, so that more of them run beside the tests that keep
# the cores busy. A parameterised test is named there without its
# "  # GetParam() = ..." tail, which covers each of its dialects.
file(STRINGS "${nv_waits_file}" nv_wait_tests REGEX "^[^#]")
foreach(t IN LISTS nv_slot_tests)
  string(REGEX REPLACE " +#.*" "" base "${t}")
  list(FIND nv_wait_tests "${base}" at)
  if(at GREATER -1)
    set_tests_properties("${t}" PROPERTIES PROCESSORS 1)
  else()
    set_tests_properties("${t}" PROPERTIES PROCESSORS ${nv_busy_slots})
  endif()
endforeach()
