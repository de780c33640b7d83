#pragma once

// Random texts for the C++ tests, from a generator seeded by each test so
// that every run checks the same cases.

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

inline std::u32string random_word(std::mt19937& random, std::u32string_view alphabet,
                                  std::size_t length) {
    std::u32string word;
    for (std::size_t i = 0; i < length; ++i) word += alphabet[random() % alphabet.size()];
    return word;
}
