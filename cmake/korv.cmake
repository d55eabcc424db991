# Helpers shared by the folder CMakeLists files.

set(KORV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set_property(GLOBAL PROPERTY KORV_LIBRARIES "")

# korv_add_library(name [EXCLUDE file...] [LINK lib...])
# Builds the folder's *.cpp and *.c files (not recursive) into the static library korv_<name>.
function(korv_add_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${ARG_EXCLUDE})
    if(IS_ABSOLUTE ${ex})
      list(REMOVE_ITEM srcs ${ex})
    else()
      list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    endif()
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(korv_${name} STATIC ${srcs})
  target_include_directories(korv_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(korv_${name} PRIVATE ${KORV_WARNINGS})
  if(ARG_LINK)
    target_link_libraries(korv_${name} PUBLIC ${ARG_LINK})
  endif()
  set_property(GLOBAL APPEND PROPERTY KORV_LIBRARIES korv_${name})
endfunction()

# korv_precompile_library_headers(target [TOML]): the standard headers that the files of a
# container-heavy library all include (and with TOML the TOML reader, whose templates are the
# largest share of the configuration readers' compile time), parsed once for the library into
# a precompiled header (C++ files only). GCC instantiates a header's pending templates again in
# every file, so the TOML reader only goes where nearly every file reads TOML.
set(KORV_LIBRARY_PCH_HEADERS <algorithm> <cstdint> <cstdio> <cstring> <filesystem> <functional> <map> <memory>
    <set> <sstream> <string> <vector>)
function(korv_precompile_library_headers target)
  set(headers ${KORV_LIBRARY_PCH_HEADERS})
  if("TOML" IN_LIST ARGN)
    list(PREPEND headers <toml.hpp>)
  endif()
  set(cxx_headers "")
  foreach(h ${headers})
    list(APPEND cxx_headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${cxx_headers})
endfunction()

# The folder libraries each library calls into (the link graph). Subsystems call each other in
# both directions where the hardware does (the core raises GPU work, the GPU raises interrupts),
# so the graph has cycles; CMake repeats the static libraries of a cycle on the link line (up to
# LINK_INTERFACE_MULTIPLICITY times). A folder's row lists what its own code calls, not what it
# only includes for types or inline routines; generated code calls the core's translated-code
# entries, the precision layer, the mod hooks and the debug watches. Rows name folders without
# the korv_ prefix.
set(KORV_USES_platform "")
set(KORV_USES_app assets cdrom config core debug devices generated geometry gpu input mods overlay platform present render_gl state)
set(KORV_USES_assets config core debug gpu platform present render_gl)
set(KORV_USES_render_gl app assets core debug geometry gpu input mods platform present state)
set(KORV_USES_present app cdrom core debug devices geometry gpu input mods overlay platform render_gl state)
set(KORV_USES_mods assets cdrom config core debug devices geometry gpu platform present render_gl state)
set(KORV_USES_overlay app cdrom core debug geometry mods platform state)
set(KORV_USES_state app assets cdrom core debug devices geometry gpu input mods overlay platform present render_gl)
set(KORV_USES_config app core platform)
set(KORV_USES_debug app assets cdrom config core devices geometry gpu mods overlay platform present render_gl state)
set(KORV_USES_cdrom app core debug devices mods platform state)
set(KORV_USES_devices cdrom core debug platform)
set(KORV_USES_input app core devices gpu mods platform present state)
set(KORV_USES_geometry app config core devices gpu mods overlay platform state)
set(KORV_USES_gpu app assets core debug devices geometry mods platform render_gl state)
set(KORV_USES_core app assets cdrom debug devices generated geometry gpu mods overlay platform present state)
set(KORV_USES_generated core debug geometry mods overlay)

# Links every folder library with the ones its row names, and makes korv_all (every library,
# for the programs and tests that run the whole runtime). A library without a row, or a row
# naming a library this build lacks, stops the configuration.
function(korv_link_libraries)
  get_property(libs GLOBAL PROPERTY KORV_LIBRARIES)
  foreach(lib ${libs})
    string(REGEX REPLACE "^korv_" "" name ${lib})
    if(NOT DEFINED KORV_USES_${name})
      message(FATAL_ERROR "${lib}: no KORV_USES_${name} row in cmake/korv.cmake names the libraries it uses")
    endif()
    set(uses "")
    foreach(used ${KORV_USES_${name}})
      if(NOT TARGET korv_${used})
        message(FATAL_ERROR "${lib} uses korv_${used}, which this build does not make")
      endif()
      list(APPEND uses korv_${used})
    endforeach()
    if(uses)
      target_link_libraries(${lib} PUBLIC ${uses})
    endif()
    set_property(TARGET ${lib} PROPERTY LINK_INTERFACE_MULTIPLICITY 6)
  endforeach()
  add_library(korv_all INTERFACE)
  target_link_libraries(korv_all INTERFACE ${libs})
endfunction()

# korv_ship_postfx_presets(target): the colour-style presets that lumivar-port.ini's style key
# names (lumivar-postfx/neutral.pfx and vibrant.pfx with their shaders, render_gl/postfx_presets/)
# are copied beside the target's program, again whenever one of them changes.
function(korv_ship_postfx_presets target)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  file(GLOB presets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/render_gl/postfx_presets/*)
  set(copies)
  foreach(src ${presets})
    get_filename_component(name ${src} NAME)
    add_custom_command(OUTPUT ${dir}/lumivar-postfx/${name}
      COMMAND ${CMAKE_COMMAND} -E copy ${src} ${dir}/lumivar-postfx/${name}
      DEPENDS ${src} VERBATIM)
    list(APPEND copies ${dir}/lumivar-postfx/${name})
  endforeach()
  add_custom_target(${target}_postfx_presets DEPENDS ${copies})
  add_dependencies(${target} ${target}_postfx_presets)
endfunction()
