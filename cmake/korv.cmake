# Helpers shared by the folder CMakeLists files.

set(KORV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set_property(GLOBAL PROPERTY KORV_LIBRARIES "")
set_property(GLOBAL PROPERTY KORV_TSAN_LIBRARIES "")

# korv_unity(target): with KORV_UNITY_BUILD on, the target's files are compiled in batches of
# KORV_UNITY_BATCH files, one unit each: the headers they share are parsed once per batch instead
# of once per file, which cuts a clean build's compile time (CI turns it on). Off by default, so
# that an edit recompiles one file instead of its batch. Called from the target's folder, where
# its source properties live.
function(korv_unity target)
  if(NOT KORV_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KORV_UNITY_BATCH})
  get_target_property(srcs ${target} SOURCES)
  korv_unity_alone(${srcs})
endfunction()

# korv_unity_alone(sources...): those of KORV_UNITY_ALONE stay units of their own (sources added
# to a library later go through here too).
function(korv_unity_alone)
  if(NOT KORV_UNITY_BUILD)
    return()
  endif()
  foreach(src ${ARGN})
    if(NOT IS_ABSOLUTE ${src})
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(rel IN_LIST KORV_UNITY_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# korv_wrapped_unit(unit entries...): writes the source file unit, which compiles the files the
# entries name (absolute paths, each with an optional "|NAME=value" macro defined around it) as
# one unit, each file inside a namespace of its own, korv_wrapped_<n>: the names a file keeps to
# itself no longer meet another file's, and every file after the first costs no precompiled
# header, no start of the compiler and no second pass over the headers they share (a suite's six
# such files: 9.7 against 21.9 CPU s). The headers the files include come first, at file scope,
# so that a file's own includes inside its namespace find them included already. A file that
# defines a macro (the next file would see it), opens a named namespace at file scope (its
# definitions may be declared in a header) or declares an object of another file there (`extern`,
# but for "C") cannot be wrapped: korv_wrappable says so. An edit to
# a wrapped file configures the tree again, so that a header it starts to include is listed.
function(korv_wrapped_unit unit)
  set(heads "")
  set(body "")
  set(n 0)
  foreach(entry ${ARGN})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 path)
    list(LENGTH parts count)
    file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    get_filename_component(dir ${path} DIRECTORY)
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"].*$" "\\1;\\2" inc "${line}")
      list(GET inc 0 kind)
      list(GET inc 1 header)
      # Only headers: a table included for its lines means something only where it stands.
      if(NOT header MATCHES "(\\.h|\\.hpp|^[^.]+)$")
        continue()
      endif()
      if(kind STREQUAL "<")
        set(spec "<${header}>")
      elseif(EXISTS ${dir}/${header})
        set(spec "\"${dir}/${header}\"")
      else()
        set(spec "\"${header}\"")
      endif()
      if(NOT spec IN_LIST heads)
        list(APPEND heads ${spec})
      endif()
    endforeach()
    string(APPEND body "namespace korv_wrapped_${n} {\n")
    if(count GREATER 1)
      list(GET parts 1 macro)
      string(REGEX REPLACE "=.*$" "" name "${macro}")
      string(REGEX REPLACE "^[^=]*=" "" value "${macro}")
      string(APPEND body "#define ${name} ${value}\n#include \"${path}\"\n#undef ${name}\n")
    else()
      string(APPEND body "#include \"${path}\"\n")
    endif()
    string(APPEND body "}  // namespace korv_wrapped_${n}\n")
    math(EXPR n "${n} + 1")
  endforeach()
  set(text "// Files that keep names to themselves, each in a namespace of its own (korv_wrapped_unit,\n// cmake/korv.cmake).\n")
  foreach(spec ${heads})
    string(APPEND text "#include ${spec}\n")
  endforeach()
  string(APPEND text "${body}")
  file(CONFIGURE OUTPUT ${unit} CONTENT "${text}")
endfunction()

# korv_wrappable(path out_var): whether korv_wrapped_unit can compile the file.
function(korv_wrappable path out_var)
  file(STRINGS ${path} refusals
       REGEX "^[ \t]*#[ \t]*define|^namespace[ \t]+[A-Za-z_][A-Za-z_0-9]*[ \t]*({|$)|^extern[ \t]+[^\" \t]")
  if(refusals)
    set(${out_var} OFF PARENT_SCOPE)
  else()
    set(${out_var} ON PARENT_SCOPE)
  endif()
endfunction()

# The files (paths from the source root) that reuse a name of internal linkage (an unnamed
# namespace's, a static one) that another file of their target defines too, or that compile a
# single-header library's implementation (stb): in a batch they would clash.
set(KORV_UNITY_ALONE app/bios_select.cpp app/frame_reports.cpp app/hooks.cpp app/host_hooks.cpp
    app/paths.cpp cdrom/cdrom_timing.cpp cdrom/disc_image.cpp cdrom/disc_inspect.cpp
    cdrom/iso9660.cpp cdrom/resident_pack.cpp core/clock_icache.cpp core/dma.cpp
    core/interp_call_ring.cpp core/io.cpp core/irq_delivery.cpp core/load_timing.cpp
    core/lockstep.cpp core/probe.cpp core/syscall.cpp core/trap.cpp debug/server/dbg_request.cpp
    devices/spu_shadow.cpp diag/event_ring.cpp diag/gpu_timeline.cpp diag/last_run_report.cpp
    diag/latency_ring.cpp geometry/gte_fast.cpp geometry/gte_registers.cpp geometry/ws_layer_fix.cpp
    geometry/ws_scene.cpp geometry/ws_sites.cpp geometry/ws_translated.cpp gpu/screen_color.cpp
    gpu/ws_packets.cpp input/event_pump.cpp input/keybinds.cpp input/menu_loops.cpp
    input/settings_pages.cpp input/ui_dialog.cpp render_gl/gl_postfx.cpp render_gl/gl_present.cpp
    render_gl/gl_present_hr.cpp render_gl/gl_readback.cpp render_gl/gl_textured.cpp
    render_gl/gl_vram.cpp render_gl/gl_windows.cpp render_gl/glrt_framegen_replay.cpp
    render_gl/glrt_framegen_wide.cpp render_gl/glrt_ring.cpp render_gl/glrt_timer.cpp
    render_gl/postfx_slots.cpp tests/app/dynres_step_test.cpp tests/app/frame_pacing_test.cpp
    tests/app/frame_pump_test.cpp tests/app/headless_run_test.cpp tests/app/hook_census_test.cpp
    tests/app/host_resync_test.cpp tests/app/hotkey_run_test.cpp tests/app/mod_features_run_test.cpp
    tests/app/mod_plugin_audit_test.cpp tests/app/overlay_compile_run_test.cpp
    tests/app/overlay_run_test.cpp tests/app/picture.cpp tests/app/setup_host_test.cpp
    tests/app/start_choice_run_test.cpp tests/app/window_run_test.cpp
    tests/app/window_setup_run_test.cpp tests/cdrom/cdrom_spu_audio_test.cpp
    tests/cdrom/resident_pack_test.cpp tests/cdrom/resident_prepare_test.cpp
    tests/config/runtime_options_test.cpp tests/config/runtime_video_test.cpp
    tests/config/user_settings_test.cpp tests/config/widescreen_config_test.cpp
    tests/core/clock_test.cpp tests/core/dispatch_test.cpp tests/core/fixture_tree.cpp
    tests/core/gen_store_test.cpp tests/core/interp_call_ring_test.cpp
    tests/core/interp_handback_test.cpp tests/core/interp_sites_test.cpp tests/core/interp_test.cpp
    tests/core/interp_tree.cpp tests/core/scheduler_test.cpp tests/core/thread_test.cpp
    tests/core/trap_test.cpp tests/core/ws_interp_rules_test.cpp
    tests/debug/dbg_commands_memory_gl_test.cpp tests/debug/dbg_commands_present_test.cpp
    tests/debug/dbg_commands_probe_test.cpp tests/debug/dbg_commands_render_pass_test.cpp
    tests/debug/dbg_commands_test.cpp tests/debug/dbg_commands_widescreen_test.cpp
    tests/debug/dbg_request_reply_test.cpp tests/debug/rings_test.cpp
    tests/demo/debug_server_safety_run_test.cpp tests/demo/demo_cards_run_test.cpp
    tests/demo/demo_dynres_run_test.cpp tests/demo/demo_game_mismatch_run_test.cpp
    tests/demo/demo_mods_run_test.cpp tests/demo/demo_startup_run_test.cpp
    tests/demo/hd_pack_run_test.cpp tests/demo/present_shots_run_test.cpp
    tests/demo/translation_run_test.cpp tests/devices/sio_state_test.cpp
    tests/e2e/disc_programs_test.cpp tests/e2e/guest_programs_test.cpp
    tests/e2e/lockstep_programs_test.cpp tests/e2e/scheduler_shortcuts_test.cpp
    tests/geometry/gte_transform_test.cpp tests/geometry/pgxp_cache_test.cpp
    tests/geometry/pgxp_engine_test.cpp tests/geometry/pgxp_nclip_test.cpp
    tests/gpu/gpu_state_test.cpp tests/gpu/precise_vertices_test.cpp tests/gpu/renderer_test.cpp
    tests/gpu/sw_golden_test.cpp tests/gpu/sw_texture_test.cpp tests/gpu/vram_transfer_test.cpp
    tests/gpu/ws_draw_test.cpp tests/input/golden_picture.cpp tests/input/savestate_menu_test.cpp
    tests/input/settings_dialogs_test.cpp tests/mods/manifest_test.cpp tests/mods/resolve_test.cpp
    tests/mods/resources_preparer_test.cpp tests/mods/runtime_test.cpp tests/mods/selection_test.cpp
    tests/mods/zip_install_test.cpp tests/platform/publish_crash_test.cpp
    tests/present/framegen_pose_test.cpp tests/present/framegen_reproject_plan_test.cpp
    tests/present/png_writer_test.cpp tests/present/present_shots_test.cpp
    tests/recompiler/ws_sites_emit_test.cpp tests/render_gl/framegen_plan_test.cpp
    tests/render_gl/framegen_wide_test.cpp tests/render_gl/gl_pass_present_test.cpp
    tests/render_gl/gl_present_hr_test.cpp tests/render_gl/gl_present_test.cpp
    tests/render_gl/glrt_ring_test.cpp tests/render_gl/postfx_run_test.cpp
    tests/render_gl/present_thread_gl_test.cpp)
# A file that moves or goes must leave this list too: a stale entry would let its successor
# join a batch unnoticed until the unity build breaks.
foreach(f ${KORV_UNITY_ALONE})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${f})
    message(FATAL_ERROR "KORV_UNITY_ALONE names ${f}, which is not in the tree: move or drop its entry")
  endif()
endforeach()

# The ThreadSanitizer twin of the runtime: with KORV_TSAN_TWINS on, every folder library
# korv_<name> has a twin korv_tsan_<name> of the same sources built with -fsanitize=thread,
# linked in the same graph into korv_tsan_all, on which the demo build is linked once more
# (demo/korvinale_tsan) for the ThreadSanitizer stage (tests/render_gl_tsan). On in a test build
# of the empty built-in tree whose compiler has ThreadSanitizer, outside the other sanitizers'
# builds; KORV_TSAN_DEMO=OFF leaves it out. Compiled unoptimised, with line tables for its
# reports: the twin compiles in two thirds of the time it takes at -O1 (143 CPU s against 209 in
# a unity build), and the one run on it, the demo's, takes a tenth longer (44 s against 40). A
# race is found at any level: unoptimised code only makes more of its accesses, all checked.
#
# In a GCC tree the twin, and the demo build linked on it, are compiled and linked by clang
# where clang can build a ThreadSanitizer program (scripts/deps.sh installs clang for the
# sanitizer tree): clang compiles the twin unoptimised and instrumented in a sixth less time
# than GCC (109 CPU s against 129 in a unity build, the mods 15 against 23). The link
# goes through clang as well, so the program carries the runtime of the compiler that
# instrumented it; the uninstrumented GCC objects it links (the translated tree) share the one
# C++ standard library. KORV_TSAN_CLANG=OFF keeps the tree's compiler.
set(KORV_TSAN_FLAGS -fsanitize=thread -O0 -g1)
option(KORV_TSAN_CLANG "In a GCC tree, compile and link the ThreadSanitizer twin with clang when it can" ON)
function(korv_tsan_twins_decide)
  set(on OFF)
  set(launcher "")
  if(KORV_TSAN_DEMO AND KORV_BUILD_TESTS AND NOT KORV_SANITIZE AND NOT KORV_FUZZ AND NOT KORV_GENERATED_DIR
     AND NOT KORV_BIOS_IMAGE)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fsanitize=thread)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=thread)
    check_cxx_source_compiles("int main() { return 0; }" KORV_HAVE_TSAN)
    if(KORV_HAVE_TSAN)
      set(on ON)
      if(KORV_TSAN_CLANG AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        korv_tsan_clang_launcher(launcher)
      endif()
    endif()
  endif()
  set(KORV_TSAN_TWINS ${on} PARENT_SCOPE)
  set(KORV_TSAN_LAUNCHER "${launcher}" PARENT_SCOPE)
endfunction()

# The compile and link launcher (cmake/compile_with.sh) that puts clang++ in the place of the
# tree's compiler, into out_var; empty when clang++ is missing or cannot link
# a ThreadSanitizer program. The answer is kept in the cache.
function(korv_tsan_clang_launcher out_var)
  set(${out_var} "" PARENT_SCOPE)
  find_program(KORV_TSAN_CLANGXX clang++)
  if(NOT KORV_TSAN_CLANGXX)
    return()
  endif()
  if(NOT DEFINED KORV_TSAN_CLANG_WORKS)
    set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/korv_tsan_clang_check)
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/check.cpp "#include <thread>\nint main() { std::thread t([] {}); t.join(); return 0; }\n")
    execute_process(COMMAND ${KORV_TSAN_CLANGXX} -fsanitize=thread -pthread ${dir}/check.cpp -o ${dir}/check
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    set(works OFF)
    if(rc EQUAL 0)
      set(works ON)
    endif()
    set(KORV_TSAN_CLANG_WORKS ${works} CACHE INTERNAL "clang++ links a ThreadSanitizer program")
  endif()
  if(NOT KORV_TSAN_CLANG_WORKS)
    return()
  endif()
  set(cache -)
  if(KORV_CCACHE)
    set(cache ${KORV_CCACHE})
  endif()
  set(${out_var} sh ${CMAKE_SOURCE_DIR}/cmake/compile_with.sh ${KORV_TSAN_CLANGXX} ${cache} PARENT_SCOPE)
endfunction()

# korv_tsan_compiler(targets...): the targets compiled and linked by the twin's compiler (above);
# links go past the compiler cache, which has nothing to keep of them.
function(korv_tsan_compiler)
  if(KORV_TSAN_LAUNCHER)
    set(link ${KORV_TSAN_LAUNCHER})
    list(REMOVE_AT link -1)
    list(APPEND link -)
    set_target_properties(${ARGN} PROPERTIES CXX_COMPILER_LAUNCHER "${KORV_TSAN_LAUNCHER}"
                                             CXX_LINKER_LAUNCHER "${link}" KORV_CLANG_COMPILED ON)
  endif()
endfunction()

# The twin of korv_<name> over the same sources (see above); nothing without twins.
function(korv_tsan_twin name srcs links)
  if(NOT KORV_TSAN_TWINS)
    return()
  endif()
  add_library(korv_tsan_${name} STATIC ${srcs})
  korv_unity(korv_tsan_${name})
  target_include_directories(korv_tsan_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(korv_tsan_${name} PRIVATE ${KORV_WARNINGS} ${KORV_TSAN_FLAGS})
  korv_tsan_compiler(korv_tsan_${name})
  if(links)
    target_link_libraries(korv_tsan_${name} PUBLIC ${links})
  endif()
  set_property(GLOBAL APPEND PROPERTY KORV_TSAN_LIBRARIES korv_tsan_${name})
endfunction()

# korv_without_fuzz_coverage(target [file...]): in the fuzz-instrumented tree, the files of the
# target (every file when none is named) compiled without libFuzzer's coverage feedback, beside
# the functions that fuzz/coverage_ignorelist.txt names: code that the whole-program suites run
# millions of times and no fuzz target guards (the interpreter, the rasteriser's pixel loops,
# the sound mix, the translator). Both sanitizers still check it. A named file becomes a unit of
# its own, so that the option reaches that file alone.
function(korv_without_fuzz_coverage target)
  if(NOT KORV_FUZZ)
    return()
  endif()
  set(options -fno-sanitize=fuzzer-no-link ${KORV_NO_COVERAGE_QUIET})
  if(NOT ARGN)
    target_compile_options(${target} PRIVATE ${options})
    return()
  endif()
  set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${options})
  set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# korv_library_sources(name sources...): more sources of korv_<name> (and of its twin).
function(korv_library_sources name)
  target_sources(korv_${name} PRIVATE ${ARGN})
  korv_unity_alone(${ARGN})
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
  korv_unity(korv_${name})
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

# The folder libraries each library calls into (the link graph). A row names only folders on
# lower floors (docs/architecture.md): a lower floor reaches an upper one through a table that
# bring-up fills, never by a link, so the graph has no cycle (tests/boundaries checks both). A
# folder's row lists what its own code calls, not what it only includes for types or inline
# routines; generated code calls the core's translated-code entries, the precision layer, the
# mod hooks and the debug watches. Rows name folders without the korv_ prefix.
set(KORV_USES_platform "")
set(KORV_USES_diag platform)
set(KORV_USES_app assets cdrom config core debug devices diag generated geometry gpu input mods overlay platform present render_gl state)
set(KORV_USES_assets config core diag gpu platform present render_gl)
set(KORV_USES_render_gl core diag geometry gpu platform present)
set(KORV_USES_present cdrom core devices diag geometry gpu platform)
set(KORV_USES_mods assets cdrom config core devices diag geometry gpu platform present render_gl)
set(KORV_USES_overlay cdrom core diag geometry platform)
set(KORV_USES_state assets cdrom config core devices diag geometry gpu mods overlay platform present render_gl)
set(KORV_USES_config core platform)
set(KORV_USES_debug assets cdrom config core devices diag geometry gpu mods overlay platform present render_gl state)
set(KORV_USES_cdrom core devices diag platform)
set(KORV_USES_devices core diag platform)
set(KORV_USES_input config core devices gpu mods platform present state)
set(KORV_USES_geometry config core devices platform)
set(KORV_USES_gpu core devices diag geometry platform)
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
