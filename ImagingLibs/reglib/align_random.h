// State of the feature alignment that belongs to one alignment run: the pair budget
// MAX_MATCHES_OPTIMIZED and the pseudo-random generator the fits draw their samples from.
// Both live per thread, so alignments on different threads never disturb each other; a run
// sets them at its start (budget from the image size, generator seeded with 0).
#pragma once

namespace vt {

// Pair budget of one image pair; 60 until an alignment on this thread sets it.
extern thread_local constinit int MAX_MATCHES_OPTIMIZED;

// Largest value align_rand returns.
inline constexpr int kAlignRandMax = 0x7FFFFFFF;

// Seeds this thread's generator: the state becomes the seed.
void align_srand(unsigned seed);
// Next value 0 .. 2^31 − 1: the state advances by the 64-bit linear congruential step
// state · 6364136223846793005 + 1442695040888963407 and the top 31 bits are returned.
// Identical on every machine.
int align_rand();

// align_rand() × 2^-31 in single precision, in [0, 1).
float align_uniform();
// A rank u × n truncated, at most n − 1, from u = align_uniform() (squared when asked).
int align_draw_rank(int n, bool squared);

}  // namespace vt
