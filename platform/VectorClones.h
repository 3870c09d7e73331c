// Marks a hot per-sample loop to be built twice on x86-64, for AVX2 and for the baseline the
// program is compiled for, the better one chosen when the program loads. The loops it marks do
// the same operations per value either way (no fused multiply-adds; sums in fixed lanes), so
// their results do not depend on the processor.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define RYVO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RYVO_VECTOR_CLONES
#endif
