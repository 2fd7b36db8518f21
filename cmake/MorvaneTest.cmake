# Test helpers: every test program links the library it tests (not the whole program),
# and carries a label so the test command can run core tests in the sanitizer build.
find_package(GTest REQUIRED)
include(GoogleTest)

# morvane_test(NAME name SOURCES ... LIBS ... LABEL core|gui|e2e [TSAN] [TIMEOUT s])
# TSAN: a core test whose threads are worth ThreadSanitizer's time; it also carries the label "tsan".
function(morvane_test)
  cmake_parse_arguments(T "TSAN" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL core)
  endif()
  # Core tests run in the sanitizer build only; window tests need the Qt build.
  if(T_LABEL STREQUAL "core" AND NOT MORVANE_CORE_TESTS)
    return()
  endif()
  if(T_LABEL STREQUAL "gui" AND NOT MORVANE_GUI)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} morvane_testsupport GTest::gtest GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(labels ${T_LABEL})
  if(T_TSAN)
    list(APPEND labels tsan)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "MORVANE_BUILD_DIR=${CMAKE_BINARY_DIR};MORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
