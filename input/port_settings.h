// Writes the port settings file (lumivar-port.ini) back after the settings pages changed
// it, keeping the previous version as "<path>.bak". Emulation thread.
#pragma once

#include <map>
#include <string>

// The file operations the writer uses (the platform's by default; tests fail some).
struct PortSettingsFileOps {
    int (*write_file)(const char* path, const void* data, size_t size);   // 0 ok
    int (*remove)(const char* path);                                        // 0 ok
    bool (*exists)(const char* path);
    int (*hard_link)(const char* from, const char* to);                    // 0 ok
    int (*rename)(const char* from, const char* to);                       // 0 ok
};
void port_settings_set_file_ops(const PortSettingsFileOps* ops);   // null: the platform's

// The text written: the banner line, then "key=value" lines in key order.
std::string port_settings_format(const std::map<std::string, std::string>& entries);
// Writes the entries to path through a temporary file of its own beside it; the previous file becomes "<path>.bak".
// True when the file now holds the entries; on false the previous file is still at path.
bool port_settings_save(const std::string& path, const std::map<std::string, std::string>& entries);
