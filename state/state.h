// Save states and the netplay front: what other subsystems ask of them.
#pragma once

// 1 while netplay rollback re-simulates frames; never in this configuration.
int netplay_is_resimulating();
// True while a netplay session runs; never in this configuration.
bool netplay_is_active();
