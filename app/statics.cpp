// Start-up statics (see statics.h) and the shipped BIOS path.
#include "app/statics.h"

#include "app/cli.h"

// One spelling everywhere: the default BIOS path of the command line, the shipped-image
// fall-back and the README name the same file (the case matters on this platform).
const char k_app_shipped_bios_path[] = "bios/openbios.bin";

std::string g_app_game_config_path;
std::string g_app_window_title;
int32_t g_app_mod_pad_mode[2] = {-1, -1};
std::string g_app_game_title = "Korvinale";
std::string g_app_tool_root;

AppPadControl g_app_pad_controls[k_app_pad_controls] = {
    {0x0010, "up", 0, 0, 0, 0},         {0x0040, "down", 0, 0, 0, 0},      {0x0080, "left", 0, 0, 0, 0},
    {0x0020, "right", 0, 0, 0, 0},      {0x4000, "cross", 0, 0, 0, 0},     {0x2000, "circle", 0, 0, 0, 0},
    {0x8000, "square", 0, 0, 0, 0},     {0x1000, "triangle", 0, 0, 0, 0},  {0x0400, "l1", 0, 0, 0, 0},
    {0x0800, "r1", 0, 0, 0, 0},         {0x0100, "l2", 0, 0, 0, 0},        {0x0200, "r2", 0, 0, 0, 0},
    {0x0002, "l3", 0, 0, 0, 0},         {0x0004, "r3", 0, 0, 0, 0},        {0x0008, "start", 0, 0, 0, 0},
    {0x0001, "select", 0, 0, 0, 0},     {0, "ls_up", 0, 0, 0, 0x0010},     {0, "ls_down", 0, 0, 0, 0x0040},
    {0, "ls_left", 0, 0, 0, 0x0080},    {0, "ls_right", 0, 0, 0, 0x0020},  {0, "rs_up", 0, 0, 0, 0},
    {0, "rs_down", 0, 0, 0, 0},         {0, "rs_left", 0, 0, 0, 0},        {0, "rs_right", 0, 0, 0, 0},
};
