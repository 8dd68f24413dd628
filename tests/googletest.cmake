# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The tests that GoogleTest runs: the module as hosts load it, through the
# probe host, the lookup driven directly, and --host's verdict. Included by CMakeLists.txt
# where GoogleTest is found.
find_package(Threads REQUIRED)
include(GoogleTest)

# Under wine a test program starts slowly, so tests are listed at test time.
function(add_gtest target)
  target_link_libraries(${target} PRIVATE GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
endfunction()

add_executable(probe_host probe_host.cpp)
target_link_libraries(probe_host PRIVATE qelt_conf_loader qelt_child_kit ${CMAKE_DL_LIBS} Threads::Threads)

# Hosts load the module by the name it is installed under.
if(WIN32)
  set(module_name $<TARGET_FILE_NAME:qelt_conf>)
else()
  set(module_name $<TARGET_SONAME_FILE_NAME:qelt_conf>)
endif()
add_executable(module_test module_test.cpp)
target_link_libraries(module_test PRIVATE qelt_child_kit)
# The words that start a program built here, for module_test to start the
# probe host with: the emulator when cross-compiling for another Linux (wine
# needs none, the probe host being a Windows program started by one).
set(emulator "")
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND emulator "\"${word}\",")
  endforeach()
endif()
target_compile_definitions(module_test PRIVATE
  PROBE_HOST="$<TARGET_FILE_NAME:probe_host>"
  QELT_CONF_MODULE="${module_name}"
  "QELT_TEST_EMULATOR=${emulator}")
add_dependencies(module_test probe_host qelt_conf)
add_gtest(module_test)

add_executable(lookup_test lookup_test.cpp)
target_link_libraries(lookup_test PRIVATE qelt_conf_objects)
add_gtest(lookup_test)

# --host's verdict decided from the facts alone, with no file to read.
add_executable(host_fit_test host_fit_test.cpp ${QELT_CONF_HOST_SOURCES} ${QELT_CONF_FORMAT_SOURCES})
target_include_directories(host_fit_test PRIVATE ${QELT_CONF_READER_INCLUDES})
add_gtest(host_fit_test)

if(WIN32)
  add_executable(host_call_test host_call_test.cpp)
  target_link_libraries(host_call_test PRIVATE qelt_conf_loader)
  add_dependencies(host_call_test qelt_conf)
  add_gtest(host_call_test)
endif()

# The module when its allocator fails: on Linux an allocator preloaded into
# the probe host; on Windows a test-only copy of the DLL with the failing
# malloc linked in, so that the shipped one has no hook.
set(FAILING_MALLOC_SIZE 100000)
math(EXPR FAILING_MALLOC_LAST "${FAILING_MALLOC_SIZE} + 16")
if(WIN32)
  add_library(qelt_conf_failing_malloc SHARED
    $<TARGET_OBJECTS:qelt_conf_objects> failing_malloc.c ${PROJECT_SOURCE_DIR}/src/qelt_conf.def)
  target_compile_definitions(qelt_conf_failing_malloc PRIVATE
    FAILING_MALLOC_FROM=${FAILING_MALLOC_SIZE} FAILING_MALLOC_TO=${FAILING_MALLOC_LAST})
  # And one that refuses the size of the default with its NUL, which needs
  # no copy.
  add_library(qelt_conf_seven_byte_malloc SHARED
    $<TARGET_OBJECTS:qelt_conf_objects> failing_malloc.c ${PROJECT_SOURCE_DIR}/src/qelt_conf.def)
  target_compile_definitions(qelt_conf_seven_byte_malloc PRIVATE
    FAILING_MALLOC_FROM=7 FAILING_MALLOC_TO=7)
  # And one whose GetEnvironmentStringsW returns NULL.
  add_library(qelt_conf_null_environment SHARED
    $<TARGET_OBJECTS:qelt_conf_objects> null_environment.c ${PROJECT_SOURCE_DIR}/src/qelt_conf.def)
  set_target_properties(qelt_conf_failing_malloc qelt_conf_seven_byte_malloc
    qelt_conf_null_environment PROPERTIES PREFIX "")
  target_compile_definitions(module_test PRIVATE
    FAILING_MALLOC="$<TARGET_FILE_NAME:qelt_conf_failing_malloc>"
    SEVEN_BYTE_MALLOC="$<TARGET_FILE_NAME:qelt_conf_seven_byte_malloc>"
    NULL_ENVIRONMENT="$<TARGET_FILE_NAME:qelt_conf_null_environment>")
  add_dependencies(module_test qelt_conf_failing_malloc qelt_conf_seven_byte_malloc
    qelt_conf_null_environment)
  # The DLL that calls the module after its teardown (probe_host late-call).
  add_library(late_caller SHARED late_caller.c)
  target_include_directories(late_caller PRIVATE ${PROJECT_SOURCE_DIR}/tools/kit)
  target_link_libraries(late_caller PRIVATE qelt_conf_loader)
  set_target_properties(late_caller PROPERTIES PREFIX "")
  target_compile_definitions(probe_host PRIVATE LATE_CALLER="$<TARGET_FILE_NAME:late_caller>")
  add_dependencies(module_test late_caller)
else()
  foreach(allocator IN ITEMS failing_malloc null_for_zero_malloc seven_byte_malloc)
    add_library(${allocator} MODULE failing_malloc.c)
  endforeach()
  target_compile_definitions(seven_byte_malloc PRIVATE FAILING_MALLOC_FROM=7 FAILING_MALLOC_TO=7)
  target_compile_definitions(failing_malloc PRIVATE
    FAILING_MALLOC_FROM=${FAILING_MALLOC_SIZE} FAILING_MALLOC_TO=${FAILING_MALLOC_LAST})
  target_compile_definitions(null_for_zero_malloc PRIVATE
    FAILING_MALLOC_FROM=0 FAILING_MALLOC_TO=0)
  target_compile_definitions(module_test PRIVATE
    FAILING_MALLOC="$<TARGET_FILE:failing_malloc>"
    NULL_FOR_ZERO_MALLOC="$<TARGET_FILE:null_for_zero_malloc>"
    SEVEN_BYTE_MALLOC="$<TARGET_FILE:seven_byte_malloc>")
  add_dependencies(module_test failing_malloc null_for_zero_malloc seven_byte_malloc)
endif()
target_compile_definitions(module_test PRIVATE FAILING_MALLOC_SIZE=${FAILING_MALLOC_SIZE})
