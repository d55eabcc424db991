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
set(KORV_GENERATED_UNITS 4 CACHE STRING "Number of translated-code files of a tree translated at build time")

# The files korv_recompiler writes for a tree of `units` code files.
function(korv_tree_outputs out_var dir units)
  set(files ${dir}/gen_tables.cpp)
  math(EXPR last "${units} - 1")
  foreach(i RANGE ${last})
    list(APPEND files ${dir}/gen_code_${i}.cpp)
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# korv_translate_tree(<target> BIOS <rom> (GAME <exe> | TOML <game.toml>) [PREFIX <p>] [UNITS <n>]
#                     [ARGS <translator options>...] [DEPENDS <files or targets>...])
# Runs korv_recompiler at build time and compiles the tree into <target>. With a PREFIX the tree
# is named <p>_tree (install it with gen_tree_install) and can sit beside the built-in tree.
function(korv_translate_tree target)
  cmake_parse_arguments(ARG "" "BIOS;GAME;TOML;PREFIX;UNITS" "ARGS;DEPENDS" ${ARGN})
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
  add_custom_command(
    OUTPUT ${outputs} ${dir}/gen_decls.h
    COMMAND korv_recompiler ${args} --out ${dir} ${ARG_ARGS}
    DEPENDS korv_recompiler ${ARG_BIOS} ${ARG_GAME} ${ARG_TOML} ${ARG_DEPENDS}
    COMMENT "korv_recompiler: ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
  # Translated units include nothing of the test headers: no precompiled header for them.
  set_source_files_properties(${outputs} PROPERTIES GENERATED TRUE SKIP_PRECOMPILE_HEADERS ON)
  # Under the sanitizers a translated unit (one huge function per guest block) takes minutes
  # to instrument instead of seconds. It only calls into the runtime, whose bus, timing and
  # trap code stays instrumented, and its output is compared with the interpreter's in the
  # plain build; so it is compiled uninstrumented. COMPILE_FLAGS rather than COMPILE_OPTIONS
  # so that a caller's own options for these files (optimisation level) do not replace it.
  if(KORV_SANITIZE)
    set_property(SOURCE ${outputs} APPEND_STRING PROPERTY COMPILE_FLAGS " -fno-sanitize=all")
  endif()
endfunction()

# korv_generated over a list of tree sources (the stub tree's file is not among them).
function(korv_generated_from_sources)
  add_library(korv_generated STATIC ${ARGN})
  target_include_directories(korv_generated PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(korv_generated PRIVATE ${KORV_WARNINGS})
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
    add_custom_command(
      OUTPUT ${outputs} ${dir}/gen_decls.h
      COMMAND korv_recompiler --bios ${KORV_BIOS_IMAGE} --game ${KORV_GAME_TOML} --out ${dir}
              --units ${KORV_GENERATED_UNITS} ${profile_args}
      DEPENDS korv_recompiler ${KORV_BIOS_IMAGE} ${KORV_GAME_TOML} ${KORV_BIOS_PROFILE}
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
