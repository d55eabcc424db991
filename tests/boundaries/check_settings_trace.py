#!/usr/bin/env python3
"""Every key of settings.toml, game.toml and the port INI reaches a reader.

A key that is parsed, checked and then dropped is a setting the user changes to no effect. The
check follows each documented key from its parser to the code that uses it:

  - settings.toml and game.toml: the keys their readers take (the string literal handed to a
    reading call, `read_bool_into(v, "key", o.field)` and the like, in the files of PARSERS)
    are the documented keys; each is stored in the record field its statement names (the
    field of the key's own name when the statement names none, or FIELDS below). The field
    is then followed through the runtime's sources: `X.g = ...field...` hands it on to g (a
    copy into a field of the same name does not count), and any other read (a call argument,
    a condition, a local) is its reader. Writes, declarations, the settings writer and the
    configuration fingerprint are no readers.
  - the port INI: each key of the table that turns keys into environment variables needs a
    reader of its variable (platform_env_get("NAME"), env_decimal("NAME", ...) or an
    EnvSwitch/EnvNumber {"NAME", ...}) outside that table; the keys read by name must be
    read with app_port_ini_int or ini_value.

Keys that the configuration keeps without any reader in this runtime are listed in KEPT with
the reason; keys whose reader belongs to a subsystem that is still a stand-in are listed in
PENDING with the stand-in's file. Both lists are checked too: a listed key that gains a reader,
or whose stand-in is gone, must leave its list.

Fails (exit 1) with one line per key that has no reader.

Usage: check_settings_trace.py <source root>
"""
import os
import re
import sys

# The parsers of the three files.
PARSERS = {
    "settings.toml": ["config/user_settings.cpp"],
    "game.toml": ["config/game_config.cpp", "config/game_sections.cpp", "config/runtime_options.cpp",
                  "config/runtime_video.cpp", "config/widescreen_config.cpp", "config/widescreen_cull.cpp",
                  "config/widescreen_cone.cpp"],
}
# Where readers may be: the runtime, its tools (the translator reads game.toml too).
READER_FOLDERS = ["app", "assets", "cdrom", "config", "core", "debug", "devices", "diag", "generated", "geometry", "gpu",
                  "input", "mods", "overlay", "platform", "present", "render_gl", "state", "tools"]
# Files that touch every field without using it.
NOT_READERS = {"config/settings_writer.cpp", "config/fingerprint.cpp"}
# Table and array names the parsers look up (no setting of their own).
TABLES = {
    "settings.toml": {"video", "audio", "hotkeys", "launcher", "netplay", "bios", "disc", "memcard", "localization",
                      "vostran_timing", "controller"},
    "game.toml": {"game", "program", "netplay", "recompiler", "video", "audio", "runtime", "timing", "localization",
                  "controller", "widescreen", "cull", "aspect_cone", "dome", "bg2d", "data_shards", "load_accel",
                  "vsync_query", "draw_distance", "vostran_timing", "guest_addresses", "warm_cd_route"},
}
# Keys whose field is named otherwise and that their statement does not show.
FIELDS = {}
# Keys the configuration reads, checks and keeps although nothing in this runtime applies them:
# the launcher's and the settings writer's values, and game values whose receivers this system
# does not have. key -> why.
KEPT = {
    "settings.toml": {
        "adaptive_view": "kept for the settings writer",
        "skip_launcher": "kept for the settings writer (no launcher on this platform)",
        "player_name": "kept for the settings writer (no netplay session in this runtime)",
        "lobby_url": "kept for the settings writer (no netplay session in this runtime)",
        "multitap": "kept for the settings writer (no multitap is emulated)",
        "extra_early": "[vostran_timing], kept for the settings writer",
        "extra_late": "[vostran_timing], kept for the settings writer",
    },
    "game.toml": {
        "offer": "stored; no reader in this system",
        "offer_ultrawide": "stored; no reader in this system",
        "offer_frame_interpolation": "a launcher offer; no launcher on this platform",
        "offer_skip_fmv": "a launcher offer; no launcher on this platform",
        "adaptive_view": "stored; no reader in this system",
        "stack_base": "stored; nothing in this system reads it",
        "disc_sha1": "stored; nothing in this system reads it",
        "disc_crc": "stored; no disc check in this system uses it",
        "funcs": "[data_shards]: stored; nothing else in this system reads it",
        "counter_addr": "[load_accel.vsync_query]: stored; nothing else in this system reads it",
        "gpustat_ptr_addr": "[load_accel.vsync_query]: stored; nothing else in this system reads it",
        "timer1_ptr_addr": "[load_accel.vsync_query]: stored; nothing else in this system reads it",
        "timer1_cache_addr": "[load_accel.vsync_query]: stored; nothing else in this system reads it",
        "event_horizon_any": "[load_accel.vsync_query]: stored; nothing else in this system reads it",
        "hide_hidden_mod_features": "not read by start-up in this configuration",
        "extra_early": "[vostran_timing]: read, checked and stored",
        "extra_late": "[vostran_timing]: read, checked and stored",
        "lock_device": "[controller]: stored; no reader in this system",
        "multitap": "[controller]: stored; no multitap is emulated",
        "languages": "[localization]: stored; the translation takes only the language",
        "note": "a free comment of a [[recompiler.patch]]",
        "call_sites": "[widescreen.dome]: the engine has no dome call-site setting in this system",
        "init_func": "[widescreen.bg2d]: only in the configuration fingerprint",
        "count_site": "[widescreen.bg2d]: read and stored; no part of this system reads it",
        "startcol_site": "[widescreen.bg2d]: read and stored; no part of this system reads it",
        "startx_site": "[widescreen.bg2d]: read and stored; no part of this system reads it",
        "stream_left_site": "[widescreen.bg2d]: read and stored; no part of this system reads it",
        "stream_right_site": "[widescreen.bg2d]: read and stored; no part of this system reads it",
        "bufbase_site": "[widescreen.bg2d]: read and stored; no part of this system reads it",
        "cap_site": "[widescreen.bg2d]: read and stored; no part of this system reads it",
    },
    "lumivar-port.ini": {},
}
# Keys whose reader belongs to a subsystem that is still a stand-in: key -> the stand-in.
PENDING = {
    "settings.toml": {},
    "game.toml": {},
    "lumivar-port.ini": {},
}

KEY_CALL = re.compile(r'\b[A-Za-z_][\w:]*\(\s*[A-Za-z_]\w*\s*,\s*"([a-z][a-z0-9_]*)"')
MEMBER = re.compile(r'(?:\.|->)([A-Za-z_]\w*)\b(?!\s*\()')
COMMENT_LINE = re.compile(r"//[^\n]*")
COMMENT_BLOCK = re.compile(r"/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:\\.|[^"\\])*"')


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def strip_comments(text):
    return COMMENT_LINE.sub("", COMMENT_BLOCK.sub("", text))


def statements(text):
    """The text cut at ';', '{' and '}' (comments already gone)."""
    return [s for s in re.split(r"[;{}]", text) if s.strip()]


def parser_keys(root, files, tables, problems):
    """key -> set of candidate field names."""
    keys = {}
    for rel in files:
        if not os.path.isfile(os.path.join(root, rel)):
            problems.append("the parser %s is missing: PARSERS must name the files that read the keys" % rel)
            continue
        for st in statements(strip_comments(read(os.path.join(root, rel)))):
            found = KEY_CALL.findall(st)
            if not found:
                continue
            members = set(MEMBER.findall(STRING.sub('""', st)))
            for key in found:
                if key in tables:
                    continue
                keys.setdefault(key, set()).update(members)
    return keys


def source_files(root):
    for folder in READER_FOLDERS:
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = [d for d in dirnames if d not in ("tests",)]
            for name in filenames:
                if name.endswith((".cpp", ".h", ".c")):
                    rel = os.path.relpath(os.path.join(dirpath, name), root)
                    yield rel


def split_leading_conditions(st):
    """(conditions, rest): the text of a leading `if (...)`, `else`, `else if (...)`, `while (...)`
    or `for (...)` head, and the statement after it."""
    s = st.strip()
    heads = []
    while True:
        m = re.match(r"(else\s+)?(if|while|for|switch)\s*\(", s)
        if m:
            depth, i = 0, m.end() - 1
            while i < len(s):
                if s[i] == "(":
                    depth += 1
                elif s[i] == ")":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            heads.append(s[m.end():i])
            s = s[i + 1:].strip()
            continue
        if s.startswith("else"):
            s = s[4:].strip()
            continue
        return " ".join(heads), s


def split_assignment(body):
    """(lhs, rhs) of a plain assignment at the statement's top level, else None (compound
    assignments and comparisons are no plain assignments)."""
    depth = 0
    for i, ch in enumerate(body):
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        elif ch == "=" and depth == 0:
            after = body[i + 1] if i + 1 < len(body) else ""
            before = body[i - 1] if i > 0 else ""
            if after == "=" or before in "=!<>+-*/%&|^":
                if after == "=" or before in "=!<>":
                    continue  # a comparison
                return None  # a compound assignment reads the field too
            return body[:i], body[i + 1:]
    return None


LHS_MEMBER = re.compile(r"(?:\.|->)([A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)*$")


class Index:
    """Every statement of the reader files that names a member, by member name."""

    def __init__(self, root, excluded):
        self.by_member = {}
        for rel in source_files(root):
            if rel in excluded:
                continue
            text = STRING.sub('""', strip_comments(read(os.path.join(root, rel))))
            for st in statements(text):
                for name in set(MEMBER.findall(st)):
                    self.by_member.setdefault(name, []).append((rel, st))

    def uses(self, name):
        """(readers, forwards): statements that read the member, and members it is copied into."""
        readers, forwards = [], set()
        occurrence = re.compile(r"(?:\.|->)" + re.escape(name) + r"\b(?!\s*\()(?P<after>(?:\.\w+)*)")
        for rel, st in self.by_member.get(name, []):
            conditions, body = split_leading_conditions(st)
            if any(not o.group("after").startswith(".set") for o in occurrence.finditer(conditions)):
                readers.append(rel)  # a condition reads it
                continue
            parts = split_assignment(body)
            if parts:
                lhs, rhs = parts
                rhs_hits = [o for o in occurrence.finditer(rhs) if not o.group("after").startswith(".set")]
                if not rhs_hits:
                    continue  # a write of the field (or only its presence flag read)
                target = LHS_MEMBER.search(lhs.strip())
                if target:
                    if target.group(1) != name:
                        forwards.add(target.group(1))
                    continue  # handed on (or copied into a field of the same name)
                readers.append(rel)  # a local or a variable takes it
                continue
            hits = [o for o in occurrence.finditer(body) if not o.group("after").startswith(".set")]
            if hits:
                readers.append(rel)
        return readers, forwards


def reaches_reader(index, name, seen):
    if name in seen:
        return False
    seen.add(name)
    readers, forwards = index.uses(name)
    if readers:
        return True
    return any(reaches_reader(index, f, seen) for f in sorted(forwards))


def check_toml(root, index, problems):
    for doc, files in PARSERS.items():
        keys = parser_keys(root, files, TABLES[doc], problems)
        for key in sorted(keys):
            fields = {FIELDS[key]} if key in FIELDS else ({key} | keys[key]) & set(index.by_member) or {key}
            read = any(reaches_reader(index, f, set()) for f in sorted(fields))
            listed = "KEPT" if key in KEPT[doc] else "PENDING" if key in PENDING[doc] else None
            if listed and read:
                problems.append("%s: key \"%s\" is listed in %s but now has a reader: take it off the list" %
                                (doc, key, listed))
            elif not listed and not read:
                problems.append("%s: key \"%s\" is parsed (into %s) but nothing reads it" %
                                (doc, key, ", ".join(sorted(fields))))
        for key in sorted(set(KEPT[doc]) | set(PENDING[doc])):
            if key not in keys:
                problems.append("%s: key \"%s\" is listed but no parser reads it" % (doc, key))


PORT_ROW = re.compile(r'\{"([a-z0-9_]+)",\s*"([A-Z0-9_]+)"\}')


def check_port_ini(root, problems):
    table_file = "input/port_ini.cpp"
    if not os.path.isfile(os.path.join(root, table_file)):
        problems.append("port INI: %s is missing" % table_file)
        return
    text = strip_comments(read(os.path.join(root, table_file)))
    rows = PORT_ROW.findall(text)
    if not rows:
        problems.append("port INI: no key-to-variable table in %s" % table_file)
    # The style key sets PSX_POST_SHADER.
    rows.append(("style", "PSX_POST_SHADER"))
    sources = {rel: strip_comments(read(os.path.join(root, rel))) for rel in source_files(root)}
    for key, variable in rows:
        if key in PENDING["lumivar-port.ini"] or key in KEPT["lumivar-port.ini"]:
            continue
        pattern = re.compile(r'"' + variable + r'"')
        readers = [rel for rel, t in sources.items()
                   if pattern.search(t) and not (rel == table_file and "platform_env_get(\"" + variable not in t)]
        readers = [rel for rel in readers if rel != table_file]
        if not readers:
            problems.append("lumivar-port.ini: key \"%s\" sets %s, which nothing reads" % (key, variable))


def check_pending(root, problems):
    for doc, keys in sorted(PENDING.items()):
        for key, standin in sorted(keys.items()):
            if not os.path.isfile(os.path.join(root, standin)):
                problems.append("%s: %s is gone: key \"%s\" must reach its reader now" % (doc, standin, key))


def check(root):
    problems = []
    excluded = set(NOT_READERS)
    for files in PARSERS.values():
        excluded.update(files)
    index = Index(root, excluded)
    check_toml(root, index, problems)
    check_port_ini(root, problems)
    check_pending(root, problems)
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1])
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
