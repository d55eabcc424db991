# Test files of KORV_UNITY_ALONE (cmake/korv.cmake) that clash with their suite's unity batch but
# not with each other: in a unity build each entry is one unit of its suite (korv_test_unity), so
# the headers and templates they share are compiled once per entry instead of once per file. A
# file that defines a macro or opens a namespace at file scope stays a unit of its own.
set(KORV_TEST_UNITY_GROUPS
    "tests/app/dynres_step_test.cpp | tests/app/host_resync_test.cpp
     | tests/app/overlay_compile_run_test.cpp | tests/app/window_run_test.cpp"
    "tests/app/frame_pacing_test.cpp | tests/app/frame_pump_test.cpp
     | tests/app/headless_run_test.cpp | tests/app/setup_host_test.cpp"
    "tests/app/hotkey_run_test.cpp | tests/app/mod_plugin_audit_test.cpp"
    "tests/config/user_settings_test.cpp | tests/config/widescreen_config_test.cpp"
    "tests/core/clock_test.cpp | tests/core/fixture_tree.cpp | tests/core/gen_store_test.cpp"
    "tests/core/interp_tree.cpp | tests/core/scheduler_test.cpp"
    "tests/debug/dbg_commands_memory_gl_test.cpp | tests/debug/rings_test.cpp"
    "tests/demo/demo_mods_run_test.cpp | tests/demo/present_shots_run_test.cpp"
    "tests/demo/debug_server_safety_run_test.cpp | tests/demo/demo_cards_run_test.cpp
     | tests/demo/demo_dynres_run_test.cpp"
    "tests/demo/demo_startup_run_test.cpp | tests/demo/translation_run_test.cpp"
    "tests/geometry/gte_transform_test.cpp | tests/geometry/pgxp_engine_test.cpp
     | tests/geometry/pgxp_nclip_test.cpp"
    "tests/gpu/gpu_state_test.cpp | tests/gpu/sw_golden_test.cpp | tests/gpu/ws_draw_test.cpp"
    "tests/gpu/precise_vertices_test.cpp | tests/gpu/sw_texture_test.cpp"
    "tests/render_gl/gl_present_test.cpp | tests/render_gl/present_thread_gl_test.cpp"
)
