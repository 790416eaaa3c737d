# nerolet_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [PROGRAMS prog1 prog2]
#              [RESOURCE_LOCK lock] [TIMEOUT seconds])
# One GoogleTest executable, which ctest runs as one entry named NAME: all of its tests in one
# process, exactly as `build/tests/NAME` runs them. Starting a sanitizer-built process costs
# far more than most tests, so a program is started once, not once per test. A failing test
# is named in the program's output (`ctest --output-on-failure` shows it) and is run alone
# with `build/tests/NAME --gtest_filter=Suite.Name`.
# PROGRAMS: the executables of the project that the tests start, built before the test program;
# without one of them there is no test program.
# RESOURCE_LOCK: a lock the whole program holds while it runs (tests on fixed paths).
# TIMEOUT: how long the whole program may run, in seconds (default 900).
function(nerolet_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS;PROGRAMS" ${ARGN})
  foreach(program ${T_PROGRAMS})
    if(NOT TARGET ${program})
      return()
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  if(T_PROGRAMS)
    add_dependencies(${name} ${T_PROGRAMS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The shared test helpers: #include "support/...".
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE NEROLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    NEROLET_BIN_DIR="${CMAKE_BINARY_DIR}/bin" NEROLET_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
endfunction()

# nerolet_test_program(NAME SOURCES a.cpp LIBS lib1)
# A program that tests start and drive, built beside the test programs (NEROLET_TEST_BIN_DIR);
# it may use the helpers of tests/support.
function(nerolet_test_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

# nerolet_bench(NAME SOURCES a.cpp LIBS lib1)
function(nerolet_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_compile_definitions(${name} PRIVATE NEROLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NEROLET_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endfunction()

# The executables defined in `dir` and below it.
function(_nerolet_executables dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    _nerolet_executables(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A sanitizer build gives every executable the project's sanitizer defaults (leak suppressions
# and all), whoever starts it: the environment of a shell, of ctest or of a test is not needed.
function(_nerolet_give_sanitizer_defaults)
  add_library(nerolet_sanitizer_defaults OBJECT ${CMAKE_SOURCE_DIR}/cmake/SanitizerDefaults.cpp)
  target_compile_definitions(nerolet_sanitizer_defaults PRIVATE NEROLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  _nerolet_executables(${CMAKE_SOURCE_DIR} executables)
  foreach(executable ${executables})
    target_sources(${executable} PRIVATE $<TARGET_OBJECTS:nerolet_sanitizer_defaults>)
  endforeach()
endfunction()

if(NEROLET_SANITIZE)
  # Once every directory has added its executables: at the end of the top-level CMakeLists.txt.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _nerolet_give_sanitizer_defaults)
endif()
