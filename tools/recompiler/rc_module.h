// BIOS module mode: the translated BIOS as the sources of a module library (.so) that the
// runtime loads at run time. The library links nothing of the runtime: its translated code
// reaches the runtime's state and entry points through the host table and the runtime links
// it is handed when it is loaded, and it carries its own run loop over its own tables.
#pragma once

#include <map>
#include <string>

#include "tools/recompiler/rc_types.h"

// Symbol prefix of a module tree when none is given.
extern const char* const k_rc_module_default_prefix;

// A text of a library unit with every "@P@" replaced by the symbol prefix.
std::string rc_substitute_prefix(const char* text, const std::string& prefix);

// Checks the options of a module run (a BIOS and nothing else); throws RcError.
void rc_module_check_options(const RcOptions& opt);

// The header every unit of a module tree includes first (before the runtime's headers).
const char* rc_module_prelude_name();
// Its text for a tree of the given symbol prefix: the runtime's data that translated code
// touches by name, made the objects behind pointers that the library is handed when loaded.
std::string rc_module_prelude(const std::string& prefix);
// The runtime's data behind the prelude's names and the unit's copy of the runtime links:
// defines s_links, s_linked, slots_filled and take_links (which checks and takes the links).
std::string rc_module_links(const std::string& prefix);
// The definitions of the runtime entries translated code calls, forwarding through a copy of
// the runtime links named s_links and a table of the three traps named s_host, which the unit
// defines before this text.
const char* rc_module_forwarders();
// Names of the module's dispatch entries, which its descriptor points at.
std::string rc_module_dispatch_name(const std::string& prefix);
std::string rc_module_dispatch_until_name(const std::string& prefix);

// Adds the module's own files (prelude, exports and run loop) to a tree.
void rc_module_add_files(const std::string& prefix, std::map<std::string, std::string>* files);
