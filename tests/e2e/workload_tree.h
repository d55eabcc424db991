// The translated benchmark workload: tree e2ewl_tree of the test BIOS and workload.S.
#pragma once

struct GenCodeTree;

extern const GenCodeTree e2ewl_tree;
// The workload's PS-X EXE (built next to the tree).
const char* e2e_workload_exe_path();
