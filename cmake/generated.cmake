# The generated tree: translated BIOS and game code with its tables.
#
# korv_generated compiles, in this order of preference:
#   -DKORV_GENERATED_DIR=<dir>                     a tree written earlier by korv_recompiler;
#   -DKORV_BIOS_IMAGE=<rom> -DKORV_GAME_TOML=<toml> a tree translated at build time (with
#     -DKORV_BIOS_PROFILE=<profile> for the BIOS's layout unless game.toml names one);
#   neither                                        the empty stub tree (the first-run setup host).

set(KORV_GENERATED_DIR "" CACHE PATH "Folder of a generated tree written by korv_recompiler")
set(KORV_BIOS_IMAGE "" CACHE FILEPATH "BIOS image to translate at build time (with KORV_GAME_TOML)")
set(KORV_GAME_TOML "" CACHE FILEPATH "game.toml of the game to translate at build time (with KORV_BIOS_IMAGE)")
set(KORV_BIOS_PROFILE "" CACHE FILEPATH "BIOS profile of KORV_BIOS_IMAGE (else the one game.toml names as bios_config)")
# A real BIOS and game translate into hundreds of thousands of lines: the build-time tree is
# split into enough units to keep 8 cores busy, and every translated tree is compiled at one
# optimisation level, chosen by measurement (README: "The optimisation level of translated
# code"), without debug information or warnings (generated code is not edited by hand).
set(KORV_GENERATED_UNITS 16 CACHE STRING "Number of translated-code files of a tree translated at build time")
set(KORV_TREE_OPT -O1 CACHE STRING "Optimisation flag of translated trees (the user's tree, the demo, the benchmarked test trees)")

# The files korv_recompiler writes for a tree of `units` code files.
function(korv_tree_outputs out_var dir units)
  set(files ${dir}/gen_tables.cpp)
  math(EXPR last "${units} - 1")
  foreach(i RANGE ${last})
    list(APPEND files ${dir}/gen_code_${i}.cpp)
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# Translated units compiled without the sanitizers' instrumentation in a sanitizer build.
function(korv_tree_sources_uninstrumented)
  # Under the sanitizers a translated unit (one huge function per guest block) takes minutes
  # to instrument instead of seconds. It only calls into the runtime, whose bus, timing and
  # trap code stays instrumented, and its output is compared with the interpreter's in the
  # plain build; so it is compiled uninstrumented. COMPILE_FLAGS rather than COMPILE_OPTIONS
  # so that a caller's own options for these files (optimisation level) do not replace it.
  if(KORV_SANITIZE)
    set_property(SOURCE ${ARGN} APPEND_STRING PROPERTY COMPILE_FLAGS " -fno-sanitize=all ${KORV_NO_COVERAGE_QUIET}")
  endif()
endfunction()

# korv_shared_bios_code(<target> BIOS <rom> PREFIX <p> OPTIONS <compile options>... [UNITS <n>]
#                       [ARGS <translator options>...] [DEPENDS <files or targets>...])
# The BIOS alone translated into the tree <p>, whose code units (not its tables) are compiled
# once, with the given options, into the static library <target>. Trees of the same BIOS that
# name it as their SHARED_BIOS (korv_translate_tree) call its functions instead of compiling
# the same BIOS functions again; a function that translates differently in such a tree stays
# in that tree. Trees compiled with other options need a shared library of their own.
function(korv_shared_bios_code target)
  cmake_parse_arguments(ARG "" "BIOS;PREFIX;UNITS" "OPTIONS;ARGS;DEPENDS" ${ARGN})
  if(NOT ARG_BIOS OR NOT ARG_PREFIX)
    message(FATAL_ERROR "korv_shared_bios_code(${target}): BIOS and PREFIX are required")
  endif()
  if(NOT ARG_UNITS)
    set(ARG_UNITS 1)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_tree)
  korv_tree_outputs(outputs ${dir} ${ARG_UNITS})
  set(code ${outputs})
  list(REMOVE_AT code 0)  # gen_tables.cpp: the trees that use the code have their own tables
  add_custom_command(
    OUTPUT ${outputs} ${dir}/gen_decls.h
    COMMAND korv_recompiler --bios ${ARG_BIOS} --units ${ARG_UNITS} --quiet --symbol-prefix ${ARG_PREFIX}
            --out ${dir} ${ARG_ARGS}
    DEPENDS korv_recompiler ${ARG_BIOS} ${ARG_DEPENDS}
    COMMENT "korv_recompiler: ${target} (shared BIOS code)"
    VERBATIM)
  add_library(${target} STATIC ${code})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE korv_all)
  set_source_files_properties(${code} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "${ARG_OPTIONS}")
  korv_tree_sources_uninstrumented(${code})
  set_target_properties(${target} PROPERTIES KORV_SHARED_BIOS_PREFIX ${ARG_PREFIX} KORV_SHARED_BIOS_DIR ${dir}
                                             KORV_SHARED_BIOS_FILES "${code}")
endfunction()

# korv_translate_tree(<target> BIOS <rom> (GAME <exe> | TOML <game.toml>) [PREFIX <p>] [UNITS <n>]
#                     [SHARED_BIOS <library>] [ARGS <translator options>...]
#                     [DEPENDS <files or targets>...])
# Runs korv_recompiler at build time and compiles the tree into <target>. With a PREFIX the tree
# is named <p>_tree (install it with gen_tree_install) and can sit beside the built-in tree.
# With SHARED_BIOS (a korv_shared_bios_code library, whose compile options the tree's units
# must share) the BIOS functions that library holds are linked from it, not compiled again.
function(korv_translate_tree target)
  cmake_parse_arguments(ARG "" "BIOS;GAME;TOML;PREFIX;UNITS;SHARED_BIOS" "ARGS;DEPENDS" ${ARGN})
  if(NOT ARG_BIOS)
    message(FATAL_ERROR "korv_translate_tree(${target}): BIOS is required")
  endif()
  if(NOT ARG_UNITS)
    set(ARG_UNITS 2)
  endif()
  set(name ${target})
  set(args --bios ${ARG_BIOS} --units ${ARG_UNITS} --quiet)
  if(ARG_GAME)
    list(APPEND args --exe ${ARG_GAME})
  elseif(ARG_TOML)
    list(APPEND args --game ${ARG_TOML})
  endif()
  if(ARG_PREFIX)
    list(APPEND args --symbol-prefix ${ARG_PREFIX})
    set(name ${target}_${ARG_PREFIX})
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_tree)
  korv_tree_outputs(outputs ${dir} ${ARG_UNITS})
  if(ARG_SHARED_BIOS)
    korv_shared_bios_args(shared_args shared_files ${ARG_SHARED_BIOS})
    list(APPEND args ${shared_args})
    list(APPEND ARG_DEPENDS ${shared_files})
    target_link_libraries(${target} PRIVATE ${ARG_SHARED_BIOS})
  endif()
  add_custom_command(
    OUTPUT ${outputs} ${dir}/gen_decls.h
    COMMAND korv_recompiler ${args} --out ${dir} ${ARG_ARGS}
    DEPENDS korv_recompiler ${ARG_BIOS} ${ARG_GAME} ${ARG_TOML} ${ARG_DEPENDS}
    COMMENT "korv_recompiler: ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
  # Translated units include nothing of the test headers: no precompiled header for them.
  set_source_files_properties(${outputs} PROPERTIES GENERATED TRUE SKIP_PRECOMPILE_HEADERS ON)
  korv_tree_sources_uninstrumented(${outputs})
endfunction()

# korv_shared_bios_args(<args var> <files var> <library>): the translator options that name a
# korv_shared_bios_code library's tree, and the files of it a translation depends on.
function(korv_shared_bios_args args_var files_var library)
  get_target_property(prefix ${library} KORV_SHARED_BIOS_PREFIX)
  get_target_property(dir ${library} KORV_SHARED_BIOS_DIR)
  get_target_property(files ${library} KORV_SHARED_BIOS_FILES)
  if(NOT prefix)
    message(FATAL_ERROR "${library} is no korv_shared_bios_code library")
  endif()
  set(${args_var} --shared-bios ${prefix}:${dir} PARENT_SCOPE)
  set(${files_var} ${files} PARENT_SCOPE)
endfunction()

# korv_generated over a list of tree sources (the stub tree's file is not among them),
# compiled at KORV_TREE_OPT.
function(korv_generated_from_sources)
  add_library(korv_generated STATIC ${ARGN})
  target_include_directories(korv_generated PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(korv_generated PRIVATE ${KORV_WARNINGS})
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${KORV_TREE_OPT};${KORV_TREE_CODEGEN}")
  korv_tree_sources_uninstrumented(${ARGN})
  set_property(GLOBAL APPEND PROPERTY KORV_LIBRARIES korv_generated)
endfunction()

# Builds korv_generated from the tree this configuration asks for (see the top of this file).
function(korv_generated_library)
  if(KORV_GENERATED_DIR)
    if(NOT EXISTS ${KORV_GENERATED_DIR}/gen_tables.cpp)
      message(FATAL_ERROR "KORV_GENERATED_DIR=${KORV_GENERATED_DIR} holds no generated tree (gen_tables.cpp missing)")
    endif()
    file(GLOB tree CONFIGURE_DEPENDS ${KORV_GENERATED_DIR}/*.cpp)
    korv_generated_from_sources(${tree})
    message(STATUS "korv_generated: tree ${KORV_GENERATED_DIR}")
  elseif(KORV_BIOS_IMAGE AND KORV_GAME_TOML)
    set(dir ${CMAKE_BINARY_DIR}/generated_tree)
    korv_tree_outputs(outputs ${dir} ${KORV_GENERATED_UNITS})
    set(profile_args "")
    if(KORV_BIOS_PROFILE)
      set(profile_args --bios-profile ${KORV_BIOS_PROFILE})
    endif()
    # The translator lists every file it read (the game's executable, seeds, profile, ...) in
    # a dependency file, so that a changed input translates the tree again.
    add_custom_command(
      OUTPUT ${outputs} ${dir}/gen_decls.h
      COMMAND korv_recompiler --bios ${KORV_BIOS_IMAGE} --game ${KORV_GAME_TOML} --out ${dir}
              --units ${KORV_GENERATED_UNITS} ${profile_args} --depfile ${dir}.d
      DEPENDS korv_recompiler ${KORV_BIOS_IMAGE} ${KORV_GAME_TOML} ${KORV_BIOS_PROFILE}
      DEPFILE ${dir}.d
      COMMENT "korv_recompiler: translating ${KORV_BIOS_IMAGE} and ${KORV_GAME_TOML}"
      VERBATIM)
    korv_generated_from_sources(${outputs})
    message(STATUS "korv_generated: translated at build time from ${KORV_BIOS_IMAGE} and ${KORV_GAME_TOML}")
  elseif(KORV_BIOS_IMAGE OR KORV_GAME_TOML)
    message(FATAL_ERROR "KORV_BIOS_IMAGE and KORV_GAME_TOML must be given together")
  else()
    korv_add_library(generated)
  endif()
endfunction()
