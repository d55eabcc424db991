# Helpers shared by the folder CMakeLists files.

set(KORV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set_property(GLOBAL PROPERTY KORV_LIBRARIES "")
set_property(GLOBAL PROPERTY KORV_TSAN_LIBRARIES "")

# The ThreadSanitizer twin of the runtime: with KORV_TSAN_TWINS on, every folder library
# korv_<name> has a twin korv_tsan_<name> of the same sources built with -fsanitize=thread,
# linked in the same graph into korv_tsan_all, on which the demo build is linked once more
# (demo/korvinale_tsan) for the ThreadSanitizer stage (tests/render_gl_tsan). On in a test build
# of the empty built-in tree whose compiler has ThreadSanitizer, outside the other sanitizers'
# builds; KORV_TSAN_DEMO=OFF leaves it out.
set(KORV_TSAN_FLAGS -fsanitize=thread -g1)
function(korv_tsan_twins_decide)
  set(on OFF)
  if(KORV_TSAN_DEMO AND KORV_BUILD_TESTS AND NOT KORV_SANITIZE AND NOT KORV_FUZZ AND NOT KORV_GENERATED_DIR
     AND NOT KORV_BIOS_IMAGE)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fsanitize=thread)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=thread)
    check_cxx_source_compiles("int main() { return 0; }" KORV_HAVE_TSAN)
    if(KORV_HAVE_TSAN)
      set(on ON)
    endif()
  endif()
  set(KORV_TSAN_TWINS ${on} PARENT_SCOPE)
endfunction()

# The twin of korv_<name> over the same sources (see above); nothing without twins.
function(korv_tsan_twin name srcs links)
  if(NOT KORV_TSAN_TWINS)
    return()
  endif()
  add_library(korv_tsan_${name} STATIC ${srcs})
  target_include_directories(korv_tsan_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(korv_tsan_${name} PRIVATE ${KORV_WARNINGS} ${KORV_TSAN_FLAGS})
  if(links)
    target_link_libraries(korv_tsan_${name} PUBLIC ${links})
  endif()
  set_property(GLOBAL APPEND PROPERTY KORV_TSAN_LIBRARIES korv_tsan_${name})
endfunction()

# korv_library_sources(name sources...): more sources of korv_<name> (and of its twin).
function(korv_library_sources name)
  target_sources(korv_${name} PRIVATE ${ARGN})
  if(TARGET korv_tsan_${name})
    target_sources(korv_tsan_${name} PRIVATE ${ARGN})
  endif()
endfunction()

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
  korv_tsan_twin(${name} "${srcs}" "${ARG_LINK}")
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
set(KORV_USES_diag platform)
set(KORV_USES_app assets cdrom config core debug devices diag generated geometry gpu input mods overlay platform present render_gl state)
set(KORV_USES_assets config core diag gpu platform present render_gl)
set(KORV_USES_render_gl assets core diag geometry gpu input mods platform present state)
set(KORV_USES_present cdrom core devices diag geometry gpu input mods overlay platform render_gl state)
set(KORV_USES_mods assets cdrom config core devices diag geometry gpu platform present render_gl state)
set(KORV_USES_overlay cdrom core diag geometry mods platform state)
set(KORV_USES_state app assets cdrom core debug devices diag geometry gpu input mods overlay platform present render_gl)
set(KORV_USES_config core platform)
set(KORV_USES_debug app assets cdrom config core devices diag geometry gpu mods overlay platform present render_gl state)
set(KORV_USES_cdrom core devices diag platform)
set(KORV_USES_devices core diag platform)
set(KORV_USES_input core devices gpu mods platform present state)
set(KORV_USES_geometry config core devices mods overlay platform state)
set(KORV_USES_gpu assets core devices diag geometry mods platform render_gl state)
set(KORV_USES_core diag platform)
set(KORV_USES_generated core diag geometry mods overlay)

# Links the libraries of one set (prefix korv_ or korv_tsan_) with the ones their rows name
# and makes the set's interface library <prefix>all.
function(korv_link_set property prefix)
  get_property(libs GLOBAL PROPERTY ${property})
  foreach(lib ${libs})
    string(REGEX REPLACE "^${prefix}" "" name ${lib})
    if(NOT DEFINED KORV_USES_${name})
      message(FATAL_ERROR "${lib}: no KORV_USES_${name} row in cmake/korv.cmake names the libraries it uses")
    endif()
    set(uses "")
    foreach(used ${KORV_USES_${name}})
      if(NOT TARGET ${prefix}${used})
        message(FATAL_ERROR "${lib} uses ${prefix}${used}, which this build does not make")
      endif()
      list(APPEND uses ${prefix}${used})
    endforeach()
    if(uses)
      target_link_libraries(${lib} PUBLIC ${uses})
    endif()
    set_property(TARGET ${lib} PROPERTY LINK_INTERFACE_MULTIPLICITY 6)
  endforeach()
  add_library(${prefix}all INTERFACE)
  target_link_libraries(${prefix}all INTERFACE ${libs})
  # Every program of the runtime keeps the unit that installs the floors' tables before main
  # (app/floor_tables_at_load.cpp), even when nothing else of app/ is called.
  if(TARGET ${prefix}app)
    target_link_options(${prefix}all INTERFACE "LINKER:-u,korv_floor_tables_at_load")
  endif()
endfunction()

# Links every folder library with the ones its row names, and makes korv_all (every library,
# for the programs and tests that run the whole runtime); the ThreadSanitizer twins likewise
# into korv_tsan_all. A library without a row, or a row naming a library this build lacks,
# stops the configuration.
function(korv_link_libraries)
  korv_link_set(KORV_LIBRARIES korv_)
  get_property(twins GLOBAL PROPERTY KORV_TSAN_LIBRARIES)
  if(twins)
    korv_link_set(KORV_TSAN_LIBRARIES korv_tsan_)
    target_link_options(korv_tsan_all INTERFACE -fsanitize=thread)
  endif()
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
