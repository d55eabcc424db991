// The game's guest addresses in use (see game_addresses.h).
#include "core/game_addresses.h"

namespace {
uint32_t offset_of(uint32_t address) { return address == 0 ? k_game_no_offset : address & 0x1FFFFFu; }

// The record with nothing watched, until bring-up registers the built-in one.
const GameAddresses k_no_addresses = {};
const GameAddresses* g_builtin = &k_no_addresses;
} // namespace

const GameAddresses* game_addresses = &k_no_addresses;
uint32_t game_status_word_offset = k_game_no_offset;

void game_addresses_register_builtin(const GameAddresses* record)
{
    g_builtin = record ? record : &k_no_addresses;
    game_addresses_install(nullptr);
}

void game_addresses_install(const GameAddresses* record)
{
    game_addresses = record ? record : g_builtin;
    game_status_word_offset = offset_of(game_addresses->status_word);
}

bool game_address_listed(const uint32_t* list, uint32_t count, uint32_t pc)
{
    if (pc == 0) return false;
    for (uint32_t i = 0; i < count; i++)
        if (list[i] == pc) return true;
    return false;
}
