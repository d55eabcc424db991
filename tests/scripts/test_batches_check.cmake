# Runs cmake/korv_test_batches_list.cmake against a stand-in for a GoogleTest program (a shell
# script printing a --gtest_list_tests listing) and checks the tests it adds: suites with an
# enabled case, those that follow each other together up to 16 cases, a long suite in parts of
# 16 cases, each test's filter, its bound and cost scaled by its case count, none for a
# disabled suite or a suite of disabled cases, a suite named to run alone in its own; the list
# is written once and kept while the program is older. Then a program whose listing fails stops the script.
file(REMOVE_RECURSE "${KORV_SCRATCH}")
file(MAKE_DIRECTORY "${KORV_SCRATCH}")
set(program "${KORV_SCRATCH}/fake_tests")
file(WRITE "${program}" "#!/bin/sh
cat <<'LIST'
Alpha.
  One
  Two
  DISABLED_Three
DISABLED_Beta.
  Four
Scales/Gamma.  # TypeParam = int
  Flat/1  # GetParam() = 4
  Flat/2  # GetParam() = 8
  Flat/3  # GetParam() = 16
Delta.
  DISABLED_Only
Epsilon.
LIST
for i in $(seq 1 12); do echo \"  Case$i\"; done
echo Long.
for i in $(seq 1 40); do echo \"  Case$i\"; done
")
file(CHMOD "${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# ctest's commands, recorded instead of run.
set(added "")
function(add_test name)
  string(JOIN " " args ${ARGN})
  set(added "${added}${name} ${args}\n" PARENT_SCOPE)
endfunction()
set(props "")
function(set_tests_properties)
  set(props "${props}${ARGN}\n" PARENT_SCOPE)
endfunction()

set(KORV_BATCH_PROGRAM "${program}")
set(KORV_BATCH_NAME fake)
set(KORV_BATCH_DIR "${KORV_SCRATCH}")
set(KORV_BATCH_LIST "${KORV_SCRATCH}/fake_suites.cmake")
set(KORV_BATCH_TIMEOUT 300)
set(KORV_BATCH_COST 10)
include("${KORV_SOURCE_DIR}/cmake/korv_test_batches_list.cmake")

set(part1 "")
set(part3 "")
foreach(i RANGE 1 16)
  list(APPEND part1 "Long.Case${i}")
endforeach()
foreach(i RANGE 33 40)
  list(APPEND part3 "Long.Case${i}")
endforeach()
list(JOIN part1 ":" part1)
list(JOIN part3 ":" part3)
set(want_added "fake:Alpha+Scales/Gamma ${program} --gtest_filter=Alpha.*:Scales/Gamma.*
fake:Epsilon ${program} --gtest_filter=Epsilon.*
fake:Long:1of3 ${program} --gtest_filter=${part1}
")
string(FIND "${added}" "${want_added}" at)
if(NOT at EQUAL 0 OR NOT added MATCHES "\nfake:Long:2of3 [^\n]*=Long.Case17:[^\n]*:Long.Case32\n"
   OR NOT added MATCHES "\nfake:Long:3of3 ${program} --gtest_filter=${part3}\n$")
  message(FATAL_ERROR "tests added:\n${added}\nexpected to begin with:\n${want_added}")
endif()
foreach(want "fake:Alpha+Scales/Gamma;PROPERTIES;WORKING_DIRECTORY;${KORV_SCRATCH};ENVIRONMENT;SDL_AUDIODRIVER=dummy;TIMEOUT;1500;COST;50"
             "fake:Epsilon;PROPERTIES;WORKING_DIRECTORY;${KORV_SCRATCH};ENVIRONMENT;SDL_AUDIODRIVER=dummy;TIMEOUT;3600;COST;120"
             "fake:Long:1of3;PROPERTIES;WORKING_DIRECTORY;${KORV_SCRATCH};ENVIRONMENT;SDL_AUDIODRIVER=dummy;TIMEOUT;3600;COST;160"
             "fake:Long:3of3;PROPERTIES;WORKING_DIRECTORY;${KORV_SCRATCH};ENVIRONMENT;SDL_AUDIODRIVER=dummy;TIMEOUT;2400;COST;80")
  string(FIND "${props}" "${want}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "no properties ${want} in:\n${props}")
  endif()
endforeach()

# A suite the program's KORV_TEST_ALONE names runs in a process of its own; the next ones group.
file(REMOVE "${KORV_BATCH_LIST}")
set(KORV_BATCH_ALONE Alpha)
set(added "")
include("${KORV_SOURCE_DIR}/cmake/korv_test_batches_list.cmake")
set(KORV_BATCH_ALONE "")
set(want_alone "fake:Alpha ${program} --gtest_filter=Alpha.*
fake:Scales/Gamma+Epsilon ${program} --gtest_filter=Scales/Gamma.*:Epsilon.*
fake:Long:1of3 ")
string(FIND "${added}" "${want_alone}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "tests added with Alpha alone:\n${added}\nexpected to begin with:\n${want_alone}")
endif()

# A second start with the program unchanged reads the list as written.
file(TIMESTAMP "${KORV_BATCH_LIST}" first "%s")
file(WRITE "${KORV_BATCH_LIST}" "add_test(kept)\n")
set(added "")
include("${KORV_SOURCE_DIR}/cmake/korv_test_batches_list.cmake")
if(NOT added STREQUAL "kept \n")
  message(FATAL_ERROR "the kept list was made again:\n${added}")
endif()

# A program that cannot list its tests is an error, not an empty suite. (CMake wraps a long
# message: in a deep build folder the words of it stand on two lines.)
file(WRITE "${program}" "#!/bin/sh\necho broken >&2\nexit 3\n")
file(REMOVE "${KORV_BATCH_LIST}")
execute_process(COMMAND ${CMAKE_COMMAND} -DKORV_BATCH_PROGRAM=${program} -DKORV_BATCH_NAME=fake
                        -DKORV_BATCH_DIR=${KORV_SCRATCH} -DKORV_BATCH_LIST=${KORV_BATCH_LIST}
                        -DKORV_BATCH_TIMEOUT=300 -P "${KORV_SOURCE_DIR}/cmake/korv_test_batches_list.cmake"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "--gtest_list_tests[ \t\r\n]+failed")
  message(FATAL_ERROR "a failing listing was taken: rc ${rc}\n${err}")
endif()
message(STATUS "test batches: all checks passed")
