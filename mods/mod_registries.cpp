// The resolver and media-preparer registries (mods/mod_registries.h); the built-in
// extensions' ids are answered by mods/mod_extensions.cpp. Registration happens on one thread
// (static initialisers, tests); the maps are built on first use so that initialisers of other
// files may register.
#include "mods/mod_registries.h"

#include <utility>

namespace KorvinaleV4 {

namespace {

std::map<std::string, BuiltinResolver>& resolvers()
{
    static std::map<std::string, BuiltinResolver> registry;
    return registry;
}

std::map<std::string, MediaPreparerEntry>& preparers()
{
    static std::map<std::string, MediaPreparerEntry> registry;
    return registry;
}

}  // namespace

bool builtin_resolver_register(const std::string& id, BuiltinResolver resolver)
{
    if (!mod_is_valid_id(id) || !resolver || resolvers().count(id)) return false;
    resolvers()[id] = std::move(resolver);
    return true;
}

const BuiltinResolver* builtin_resolver_find(const std::string& id)
{
    const auto it = resolvers().find(id);
    return it == resolvers().end() ? nullptr : &it->second;
}

void builtin_resolver_clear() { resolvers().clear(); }

bool media_preparer_register(const std::string& id, MediaPreparer first, MediaPreparer second)
{
    if (!mod_is_valid_id(id) || !first || preparers().count(id)) return false;
    preparers()[id] = MediaPreparerEntry{std::move(first), std::move(second)};
    return true;
}

const MediaPreparerEntry* media_preparer_find(const std::string& id)
{
    const auto it = preparers().find(id);
    return it == preparers().end() ? nullptr : &it->second;
}

}  // namespace KorvinaleV4
