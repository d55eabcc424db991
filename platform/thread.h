// Threads of our own, per-thread settings that std::thread does not offer (a name for
// debuggers and reports, a lower scheduling priority for background workers, the kernel's
// thread id), stack samples of another thread and descriptions of code addresses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Names the calling thread (shown by debuggers, top and crash reports); names longer
// than 15 bytes are cut there. 0 on success, -1 on failure.
int platform_thread_set_name(const char* name);

// The calling thread's name, or an empty text when it cannot be read. `size` >= 16 holds
// any name.
void platform_thread_get_name(char* out, unsigned size);

// Lowers the calling thread's priority by `increment` niceness steps (below-normal
// workers use 5); the result is capped at the lowest priority. Affects only this thread.
// 0 on success, -1 on failure.
int platform_thread_lower_priority(int increment);

// The calling thread's niceness (0 normal, 19 lowest).
int platform_thread_niceness();

// The kernel's id of the calling thread (equal to the process id on the main thread).
long platform_thread_id();

// ---- Threads of our own ----
// A thread started by platform_thread_start; released by platform_thread_join.
struct PlatformThread;

// Runs fn(arg) on a new thread with the default stack size. Returns its record, or null
// when the thread cannot be created (nothing runs then).
PlatformThread* platform_thread_start(void (*fn)(void*), void* arg);
// Waits until the thread has returned from fn and frees the record. Null does nothing.
void platform_thread_join(PlatformThread* thread);

// ---- Counting CPUs and waiting on a word ----
// The number of CPUs this process may run on (its affinity mask, as taskset sets it); at
// least 1.
int platform_cpu_count();

// Sleeps while *word equals `expected`: returns at once when it already differs, else when
// another thread calls platform_wake on the word (or spuriously: callers re-check the word
// in a loop). Works between threads of this process.
void platform_wait_word(const std::atomic<uint32_t>* word, uint32_t expected);
// Wakes every thread sleeping in platform_wait_word on `word`.
void platform_wake_word(const std::atomic<uint32_t>* word);
// A short pause for spin-waiting loops (the CPU's spin hint).
void platform_spin_pause();
// Gives the rest of the calling thread's time slice to other runnable threads.
void platform_thread_yield();

// ---- Stack samples of another thread ----
// A handle naming the calling thread for platform_thread_sample_stack; valid while that
// thread lives. 0 is never a valid handle.
uint64_t platform_thread_self_handle();
// True when the calling thread is the one `handle` names.
bool platform_thread_is(uint64_t handle);

// Interrupts the thread `handle` names for a moment and records the code addresses of its
// stack, innermost first: the interrupted instruction, then each return address. The
// interrupted thread allocates nothing and takes no lock while it is stopped; it goes on
// where it was afterwards (an interrupted sleep or wait is resumed). Returns the number
// of addresses (at most `max`); 0 when `handle` is the calling thread or 0, when the thread
// did not answer within 200 ms, or when another sample is being taken. Not for signal
// handlers. One sample at a time process-wide.
int platform_thread_sample_stack(uint64_t handle, uint64_t* pcs, int max);

// Describes a code address: the nearest exported or dynamic symbol before it (its name,
// C++ names demangled, copied into `name`; empty when none) with the distance from it, and the loaded object
// holding it (its path, which stays valid while the object is loaded, and its load base).
// False when no loaded object holds the address. Every output pointer may be null.
bool platform_describe_address(uint64_t addr, char* name, size_t name_size, uint64_t* displacement,
                               const char** module, uint64_t* module_base);
