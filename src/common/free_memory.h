#pragma once
// The memory the allocator holds free, given back to the system. glibc keeps what is freed in its
// arenas, by default one for each thread that allocates (up to eight per core), and each arena keeps
// free memory at its top up to a threshold that rises with every large block freed (to 64 MiB): the
// buffers of a long dictation and of an engine's run over it stay resident after they are freed, in
// the arena of whichever worker ran that dictation, and the next dictation on another worker adds
// its own. Five dictations of 2 minutes left the program 274 MB larger than after the first
// (bench_long_dictation_memory).

namespace common {

// Lets every thread allocate from the one main arena (mallopt M_ARENA_MAX 1): what is freed is
// kept in one place, which release_free_memory empties, whichever workers ran the dictations (with
// two arenas the second's top, which malloc_trim leaves, still moved by up to 30 MB). Call it at
// the program's start, before its threads. The engine's runs were as fast with one arena
// (bench_parakeet_threads_bench, whole process, within the machine's noise); fixing the thresholds
// instead, so that every block of 128 KiB or more is mapped by itself, bounds the memory too but
// cost a run 2.6 times its system time.
void limit_allocator_arenas();

// Returns the free memory of the arenas to the system (malloc_trim): what is left free between
// blocks in use, and at the main arena's top. What was resident before and after is logged at
// debug level. Takes a few milliseconds; call it where the program goes idle.
void release_free_memory();

} // namespace common
