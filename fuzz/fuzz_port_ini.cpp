// The port settings file lumivar-port.ini: key=value lines read at start-up, written back
// whole by the settings pages. Every entry read has a key that can be written again (not
// empty, no '=', no comment mark, no line end) and a value without a line end; the integer
// reader stays in its range; and the text the settings pages write reads back into the same
// entries, so that a save never changes a setting the user did not touch.
#include "app/paths.h"
#include "fuzz/fuzz_support.h"
#include "input/port_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

[[noreturn]] void fault(const std::string& what)
{
    std::fprintf(stderr, "port_ini: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz_write_file("lumivar-port.ini", data, size);
    PortIni ini;
    app_read_port_ini(ini, path);
    for (const auto& kv : ini.entries) {
        const std::string& key = kv.first;
        if (key.empty() || key[0] == '#' || key.find_first_of("=\n") != std::string::npos)
            fault("a key that cannot be written back: \"" + key + "\"");
        if (kv.second.find('\n') != std::string::npos) fault("a value with a line end under " + key);
        const int v = app_port_ini_int(ini, key, 40000);
        if (v != 40000 && (v < -1 || v > 32767)) fault("an integer out of range under " + key);
    }
    const std::string written = port_settings_format(ini.entries);
    PortIni again;
    app_read_port_ini(again, fuzz_write_file("lumivar-port.ini", reinterpret_cast<const uint8_t*>(written.data()),
                                             written.size()));
    if (again.entries != ini.entries) {
        for (const auto& kv : ini.entries) {
            const auto it = again.entries.find(kv.first);
            if (it == again.entries.end()) fault("\"" + kv.first + "\" is lost by a save");
            if (it->second != kv.second)
                fault("\"" + kv.first + "\" changes from \"" + kv.second + "\" to \"" + it->second + "\" by a save");
        }
        fault("a save adds entries");
    }
    if (port_settings_format(again.entries) != written) fault("a second save writes another text");
    return 0;
}
