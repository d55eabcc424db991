// Per-thread settings that std::thread does not offer: a name for debuggers and reports,
// a lower scheduling priority for background workers, and the kernel's thread id.
#pragma once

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
