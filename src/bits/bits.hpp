#pragma once

// Counting the set bits of a word. Built for any x86-64 (no POPCNT assumed),
// std::popcount is a call into the compiler's library that counts through a
// table; sums of bit fields stay inline and branch-free, and in functions
// built for POPCNT (the AVX2 and AVX-512 paths) the compiler recognises them
// and emits the instruction itself. A run-time choice of the instruction
// would be a call wherever the caller is not built for it, and a branch and
// a call in the vector paths that now get the instruction inline.

#include <cstdint>

namespace spotter::bits {

// The number of bits set in `x`.
inline std::uint64_t set_bits(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555;
    x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return (x * 0x0101010101010101) >> 56;
}

}  // namespace spotter::bits
