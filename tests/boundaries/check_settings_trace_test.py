#!/usr/bin/env python3
"""Tests of check_settings_trace.py on a small scratch tree: a key copied into a field that
nothing reads is found (also through a copy into a field of the same name), a key handed on
to a field that a condition, a local or a call reads passes, and a port INI key whose
variable nothing reads is found."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_settings_trace.py")

FILES = {
    "config/user_settings.cpp": "void read_video(const toml::value& t, UserSettings& s) {\n"
                                "    read_flag(t, \"low_latency_input\", s.low_latency_input);\n"
                                "}\n",
    "config/runtime_video.cpp": "void cfg_read_runtime_video(RuntimeOptions& o, const toml::value& v) {\n"
                                "    read_range_into(v, \"buffer_ms\", 30, 500, \"m\", o.buffer_ms);\n"
                                "    read_range_into(v, \"depth24_trailing_margin\", 0, 64, \"m\", o.depth24_trailing_margin);\n"
                                "    read_bool_into(v, \"smooth\", o.smooth);\n"
                                "}\n",
    "app/handoff.cpp": "void handoff(const RuntimeOptions& r, HostSettings* hs, const UserSettings& u) {\n"
                       "    hs->depth24_trailing_margin = r.depth24_trailing_margin;  // a copy, no reader\n"
                       "    hs->trim = r.smooth ? 1 : 0;\n"
                       "    if (u.low_latency_input.set) hs->low_latency_input = u.low_latency_input.value;\n"
                       "    // r.buffer_ms in a comment is no reader\n"
                       "    const char* t = \"r.buffer_ms\";\n"
                       "}\n",
    "app/pump.cpp": "void pump() {\n"
                    "    if (g_host_settings.low_latency_input) late_input();\n"
                    "    const int trim = g_host_settings.trim;\n"
                    "}\n",
    "input/port_ini.cpp": "const PortIniEnvRow k_port_ini_env[] = {\n"
                     "    {\"width\", \"PS1_LUMIVAR_WINDOW_WIDTH\"},\n"
                     "    {\"dropped\", \"PSX_NOBODY\"},\n"
                     "};\n",
    "platform/window.cpp": "int w() { return platform_env_get(\"PS1_LUMIVAR_WINDOW_WIDTH\") != 0; }\n",
    # The style key of every port INI sets PSX_POST_SHADER.
    "render_gl/slots.cpp": "int s() { return platform_env_get(\"PSX_POST_SHADER\") != 0; }\n",
}

EXPECTED = [
    'game.toml: key "buffer_ms" is parsed (into buffer_ms) but nothing reads it',
    'game.toml: key "depth24_trailing_margin" is parsed (into depth24_trailing_margin) but nothing reads it',
    'lumivar-port.ini: key "dropped" sets PSX_NOBODY, which nothing reads',
]


def main():
    with tempfile.TemporaryDirectory() as root:
        for rel, text in FILES.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        # The lists of kept and pending keys name keys and stand-ins this scratch tree lacks.
        found = [l for l in r.stdout.splitlines()
                 if "is listed" not in l and " is gone:" not in l and "is missing" not in l]
        if r.returncode != 1 or sorted(found) != sorted(EXPECTED):
            print("findings:", found, "exit", r.returncode)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
