# korv_test_batches(target TIMEOUT seconds [COST seconds]): registers a GoogleTest program with
# ctest as one test per test suite ("<program>:<Suite>", run with --gtest_filter=<Suite>.*)
# instead of one per test case. A test process of the sanitizer build spends about a tenth of a
# second starting before its test runs, more than most of the suites' cases take: on a machine
# of few cores, one process per suite saves a third of the sanitizer suite's time. CI turns it
# on (KORV_TEST_BATCH=ON); the default keeps one test case per ctest test, which is what a
# developer reruns. The suites are listed when ctest starts (as gtest_discover_tests does in its
# PRE_TEST mode): the list is made again whenever the program is newer than it.
#
# A suite of more than 16 cases runs in parts of 16 ("<program>:<Suite>:1of3"), so that a long
# suite started last cannot hold up the end of a run; smaller suites that follow each other in
# the program run together up to 16 cases ("<program>:<Suite>+<Suite>+..."): 300 sanitizer
# processes instead of 700, each of which takes 70 to 90 ms to start. A test's time bound is the
# bound of one case times the number of its cases (at most an hour); its cost, when the folder
# gives one, likewise. The target property KORV_TEST_ALONE names suites that must run in a
# process of their own: a suite whose fixture needs another video driver than the suites
# before it in the process, for one.
set(KORV_TEST_BATCH_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/korv_test_batches_list.cmake)

function(korv_test_batches target)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set(list_file "${dir}/${target}_suites.cmake")
  set(include_file "${dir}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(KORV_BATCH_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(KORV_BATCH_NAME [==[${target}]==])
set(KORV_BATCH_DIR [==[${dir}]==])
set(KORV_BATCH_LIST [==[${list_file}]==])
set(KORV_BATCH_TIMEOUT [==[${ARG_TIMEOUT}]==])
set(KORV_BATCH_COST [==[${ARG_COST}]==])
set(KORV_BATCH_ALONE [==[$<TARGET_PROPERTY:${target},KORV_TEST_ALONE>]==])
set(KORV_BATCH_SETTINGS [==[${include_file}]==])
include([==[${KORV_TEST_BATCH_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
