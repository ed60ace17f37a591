#pragma once

// Counts the allocations the calling thread makes through operator new, and the mutexes it
// locks, while counting is on: the probe the plugin's real-time work is measured and tested
// with. Linked only into the programs that measure (never into the plugin), it replaces the
// global operator new and delete and pthread_mutex_lock there. A sanitizer build keeps its
// own allocator and counts nothing.

// Whether this build counts at all.
bool allocationsCountable();

// Starts counting this thread's allocations from 0.
void startCountingAllocations();

// Stops counting and returns how many allocations this thread made since the start.
long stopCountingAllocations();

// How many mutexes this thread locked between the last start and stop.
long countedLocks();
