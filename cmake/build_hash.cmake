# The build hash that the program prints on its first marker line: 64 lowercase hexadecimal
# digits that tell builds apart. Worked out once, when the build is configured:
#   - -DKORV_BUILD_HASH=<64 hex digits> names it outright (packagers, reproducible builds);
#   - else, in a git checkout, the SHA-256 of the checked-out commit id, with "+dirty" appended
#     before hashing when tracked files differ from that commit;
#   - else (a source tree without git) the SHA-256 of "korvinale-no-git", a fixed value that
#     says the build could not be identified.
# Reconfigure to pick up a new commit (the value does not follow later commits on its own).
function(korv_build_hash out_var)
  set(hash "${KORV_BUILD_HASH}")
  if(hash)
    string(TOLOWER "${hash}" hash)
    string(LENGTH "${hash}" len)
    if(NOT hash MATCHES "^[0-9a-f]+$" OR NOT len EQUAL 64)
      message(FATAL_ERROR "KORV_BUILD_HASH must be 64 hexadecimal digits, not '${KORV_BUILD_HASH}'")
    endif()
    set(${out_var} "${hash}" PARENT_SCOPE)
    return()
  endif()
  set(source_id "korvinale-no-git")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse HEAD
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND commit)
      set(source_id "${commit}")
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} diff-index --quiet HEAD --
                      RESULT_VARIABLE dirty ERROR_QUIET)
      if(NOT dirty EQUAL 0)
        string(APPEND source_id "+dirty")
      endif()
    endif()
  endif()
  string(SHA256 hash "${source_id}")
  message(STATUS "Build hash: ${hash} (from ${source_id})")
  set(${out_var} "${hash}" PARENT_SCOPE)
endfunction()
