# Helpers that keep each folder's CMakeLists.txt short.
#
# nv_library(<name> [EXCLUDE <file or folder/>...] [DEPS <target>...] [PRIVATE_DEPS <target>...])
#   One static library from every .cpp/.c under the calling folder (sub-folders
#   included), minus the EXCLUDEd files. The project root is the include root,
#   so headers are included as "service/log/log.h".
# nv_test(<name> SOURCES <file>... [DEPS <target>...] [COST <seconds>] [RESOURCE_LOCK <name>])
#   One GoogleTest program, registered with CTest test by test. The program's
#   own code is compiled without optimisation (the libraries it tests keep the
#   build's flags): test bodies are most of the build's compile time and gain
#   nothing from the optimiser. COST, a program whose tests wait minutes of
#   real time, lets a parallel run start them first. RESOURCE_LOCK: tests of
#   programs that hold the same lock never run at once.

# A unity build compiles each library's and each test program's sources in
# batches, one compiler run a batch: the headers they share are parsed once a
# batch instead of once a file, which is most of a cold build's time on a
# small machine. Test programs take smaller batches: their sources are large
# (many test bodies each) and at -O0 a big batch is one long compiler run
# that a two-core build waits on at its end. A source whose file-local names
# clash with another's is compiled on its own (cmake/unity-skip.txt).
option(NV_UNITY "Compile libraries and test programs in unity batches" OFF)
set(NV_UNITY_BATCH 16 CACHE STRING "Library sources per unity batch")
set(NV_UNITY_TEST_BATCH 12 CACHE STRING "Test program sources per unity batch")

# cmake/unity-skip.txt lists, one a line from the project root, the sources
# compiled on their own: a name of theirs clashes with another's, or they
# alone bring in a library some programs leave out.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/unity-skip.txt NV_UNITY_SKIP REGEX "^[^#]")
set_property(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/.. APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/unity-skip.txt)

function(nv_unity target batch)
  if(NOT NV_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  get_target_property(srcs ${target} SOURCES)
  foreach(src IN LISTS srcs)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    if(rel IN_LIST NV_UNITY_SKIP)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

set(NV_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
# g++ 12 at -O3 (a Release build) reports overlapping copies and unset bytes
# inside std::string's own inlined code, for strings that are plainly set
# (its -Wrestrict false positives with libstdc++): in a Release build they
# stay warnings, so that it builds; the other builds keep them errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND NV_WARNINGS $<$<CONFIG:Release>:-Wno-error=restrict -Wno-error=maybe-uninitialized>)
endif()

function(nv_library name)
  cmake_parse_arguments(NV "" "" "EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS NV_EXCLUDE)
    # a file, or a sub-folder given with a trailing "/"
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}")
  endforeach()
  add_library(${name} STATIC ${srcs})
  nv_unity(${name} ${NV_UNITY_BATCH})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${NV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${NV_DEPS} Threads::Threads PRIVATE ${NV_PRIVATE_DEPS})
endfunction()

# The flags of every test program's own code (and of their shared
# precompiled header, which must be built with the same ones).
set(NV_TEST_FLAGS ${NV_WARNINGS} -O0 -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)

# GoogleTest's header is most of a test file's compile time: it is parsed
# once for all test programs, into the precompiled header of a program of
# its own (an executable, so that it is built position-independent as they
# are). With it included first, g++ 12 reports its known false bounds
# warnings on inlined string building; tests leave those off.
function(nv_test_pch)
  if(TARGET nv_test_pch)
    return()
  endif()
  set(src ${PROJECT_BINARY_DIR}/nv_test_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// The program that holds the test programs' shared precompiled header.\nint main() { return 0; }\n")
  endif()
  add_executable(nv_test_pch EXCLUDE_FROM_ALL ${src})
  target_compile_options(nv_test_pch PRIVATE ${NV_TEST_FLAGS})
  target_link_libraries(nv_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(nv_test_pch PRIVATE <gtest/gtest.h>)
endfunction()

# The source folder this build was configured from, compiled into one small
# library that every test program and benchmark links
# (tests/service/source_tree.h reads it), so that a program started by hand
# finds its peers' scripts and golden files as under CTest; the variable
# NV_SOURCE_DIR, which CTest still sets, overrides it. One file holds the
# path, so the other sources compile the same in every checkout.
function(nv_test_source_dir)
  if(TARGET nv_test_source_dir)
    return()
  endif()
  set(src ${PROJECT_BINARY_DIR}/generated/nv_test_source_dir.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT [=[
// The source folder of this build, for the test programs (generated by CMake).
namespace nvtest {
const char* NvTestBuiltSourceDir() { return "@PROJECT_SOURCE_DIR@"; }
}  // namespace nvtest
]=] @ONLY)
  add_library(nv_test_source_dir STATIC ${src})
endfunction()

function(nv_test name)
  cmake_parse_arguments(NV "" "COST;RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  nv_test_pch()
  nv_test_source_dir()
  add_executable(${name} ${NV_SOURCES})
  nv_unity(${name} ${NV_UNITY_TEST_BATCH})
  target_compile_options(${name} PRIVATE ${NV_TEST_FLAGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${NV_DEPS} nv_test_source_dir GTest::gtest GTest::gmock GTest::gtest_main
                                        Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM nv_test_pch)
  # Tests find the source tree through nv_test_source_dir (NV_SOURCE_DIR
  # overriding it); programs they run are passed as compile definitions
  # (generator expressions of their targets).
  set(cost "")
  if(NV_COST)
    set(cost COST ${NV_COST})
  endif()
  if(NV_RESOURCE_LOCK)
    list(APPEND cost RESOURCE_LOCK ${NV_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "NV_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${cost})
  # Read after the discovered tests (their list is ${name}_TESTS then).
  nv_test_slots(${name} "\${${name}_TESTS}")
endfunction()

# Has CTest give the tests named (a list, or a reference to the list CTest
# holds once they are defined) their slots (cmake/test-slots.cmake).
set(NV_TEST_BUSY_SLOTS 1 CACHE STRING "Parallel test slots a test that keeps a core busy takes")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/test-waits.txt)
function(nv_test_slots name tests)
  if(NV_TEST_BUSY_SLOTS EQUAL 1)
    return()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_slots.cmake)
  file(WRITE ${file} "set(nv_slot_tests \"${tests}\")\n"
                     "set(nv_busy_slots ${NV_TEST_BUSY_SLOTS})\n"
                     "set(nv_waits_file \"${PROJECT_SOURCE_DIR}/tests/test-waits.txt\")\n"
                     "include(\"${PROJECT_SOURCE_DIR}/cmake/test-slots.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# The same for tests this directory has already defined (add_test).
function(nv_test_slots_defined)
  if(NV_TEST_BUSY_SLOTS EQUAL 1)
    return()
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/tests/test-waits.txt waits REGEX "^[^#]")
  foreach(t IN LISTS ARGN)
    set(n ${NV_TEST_BUSY_SLOTS})
    if(t IN_LIST waits)
      set(n 1)
    endif()
    set_tests_properties(${t} PROPERTIES PROCESSORS ${n})
  endforeach()
endfunction()

# A benchmark program: its --help, its scratch folders and their removal
# come from nv_bench_common (bench/common/); every one is listed in the
# global property NV_BENCH_PROGRAMS for the test of those.
function(nv_bench name)
  cmake_parse_arguments(NV "" "" "SOURCES;DEPS" ${ARGN})
  nv_test_source_dir()
  add_executable(${name} ${NV_SOURCES})
  target_compile_options(${name} PRIVATE ${NV_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${NV_DEPS} nv_bench_common nv_test_source_dir benchmark::benchmark
                                        Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY NV_BENCH_PROGRAMS ${name})
endfunction()
