// A small translated-code tree for the scheduler and SYSCALL tests: a boot row that lays
// out the kernel's thread anchors and two BiosTcbs in guest RAM, two guest threads that
// switch to each other with ChangeThread (SYSCALL 3), and rows at the two exception
// vectors. The functions record what ran in g_threads_log.
#pragma once

#include <cstdint>

#include "core/gen_tables.h"

struct ThreadsStep {
    uint32_t id;       // function id
    uint32_t r16;      // s0 on entry (each thread keeps its own)
    uint32_t r29;      // sp on entry
    uint32_t tcb;      // current BiosTcb on entry
    uintptr_t stack;   // host stack address inside the function (which fiber ran it)
};
struct ThreadsLog {
    uint32_t count;
    ThreadsStep steps[16];
    int syscall_results[8];  // handle_syscall results seen by the threads, in order
    uint32_t syscall_count;
    uint32_t vector_epc, vector_cause, vector_sr;  // what the exception vector row saw
};
extern ThreadsLog g_threads_log;
extern const GenCodeTree g_threads_tree;

enum : uint32_t {
    k_tx_boot = 1,      // lays out the anchors and TCBs, then switches to thread B
    k_tx_main_after,    // thread A after its ChangeThread returned
    k_tx_thread_b,      // thread B's entry: switches back to A
    k_tx_b_after,       // thread B after its ChangeThread returned
    k_tx_vector,        // the RAM exception vector
    k_tx_rom_vector,    // the ROM exception vector (BEV)
    // Second scenario: thread B frees itself and switches to A; A puts B back in use with a
    // new entry and switches to it again.
    k_tx_free_boot,     // lays out A and B, switches to B
    k_tx_free_b1,       // B's first entry: marks B free, switches to A
    k_tx_free_b1_after, // never runs: a freed thread is not resumed
    k_tx_free_a2,       // A after its first switch: B in use again, switches to B
    k_tx_free_b2,       // B's second entry; its code ends
    k_tx_free_a3,       // A after its second switch; its code ends
    k_tx_deliver,       // switches to B the way interrupt delivery does
    // Third scenario: VBLANK is delivered while thread B runs.
    k_tx_vb_boot,       // lays out A and B, installs the exception vector, switches to B
    k_tx_vb_b,          // B raises VBLANK and takes a branch (an event check)
    k_tx_vb_handler,    // the guest interrupt handler: clobbers registers, acknowledges, RFE
    k_tx_vb_b_resumed,  // B after the branch: switches back to A
    // Fourth scenario: thread B asks the scheduler to stop.
    k_tx_stop_boot,     // lays out A and B, switches to B
    k_tx_stop_b,        // B requests the stop
    k_tx_stop_b_after,  // never noted: the stop request does not return
};

// Guest addresses of the fixture.
constexpr uint32_t k_tx_boot_pc = 0xBFC00000;
constexpr uint32_t k_tx_main_after_pc = 0xBFC00030;
constexpr uint32_t k_tx_thread_b_pc = 0xBFC00200;
constexpr uint32_t k_tx_b_after_pc = 0xBFC00210;
constexpr uint32_t k_tx_free_boot_pc = 0xBFC00800;
constexpr uint32_t k_tx_free_b1_pc = 0xBFC00900;
constexpr uint32_t k_tx_free_b2_pc = 0xBFC00A00;
constexpr uint32_t k_tx_deliver_pc = 0xBFC00C00;
constexpr uint32_t k_tx_vb_boot_pc = 0xBFC00D00;
constexpr uint32_t k_tx_vb_b_pc = 0xBFC00E00;
constexpr uint32_t k_tx_vb_branch_target = 0xBFC00E20;  // where B's branch goes on in place
constexpr uint32_t k_tx_vb_handler_pc = 0xBFC00600;
constexpr uint32_t k_tx_vb_handler_s0 = 0x7777;          // what the handler leaves in s0
// lui k0, 0xBFC0; addiu k0, k0, 0x600; jr k0; nop
constexpr uint32_t k_tx_vector_words[4] = {0x3C1ABFC0, 0x275A0600, 0x03400008, 0};
constexpr uint32_t k_tx_stop_boot_pc = 0xBFC00B00;
constexpr uint32_t k_tx_stop_b_pc = 0xBFC00F00;
constexpr uint32_t k_tx_process_block = 0x80001000;
constexpr uint32_t k_tx_tcb_base = 0x80002000;
constexpr uint32_t k_tx_tcb_a = k_tx_tcb_base;
constexpr uint32_t k_tx_tcb_b = k_tx_tcb_base + 192;
constexpr uint32_t k_tx_a_s0 = 0xA0A0;
constexpr uint32_t k_tx_b_s0 = 0xB0B0;
constexpr uint32_t k_tx_b_s0_later = 0xB1B1;
constexpr uint32_t k_tx_b_sp = 0x801F0000;
