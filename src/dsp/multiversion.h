#pragma once

// KESTRUN_MULTIVERSIONED before a function compiles it for x86-64-v3 (AVX2)
// and x86-64-v4 (AVX-512) too, with the best of them chosen when the program
// starts (GCC's function multiversioning), so that a portable build runs its
// hottest loops at the width of the machine. The flags of the whole build
// keep every float operation as written (no contraction into fused
// multiply-adds, no reordered sums), so each version gives the same results
// to the last bit. Elsewhere it does nothing.

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define KESTRUN_MULTIVERSIONED __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
#else
#define KESTRUN_MULTIVERSIONED
#endif
