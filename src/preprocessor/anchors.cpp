#include "preprocessor/anchors.hpp"

#include <cstdint>
#include <utility>

#include "byte_search/byte_search.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::preprocessor {

std::string anchor_for(std::string_view key, bool case_insensitive,
                       bool special_char_insensitive) {
    std::string best;
    std::uint32_t best_frequency = UINT32_MAX;
    for (const char b : key) {
        std::string sources =
            anchor_sources(b, case_insensitive, special_char_insensitive);
        std::uint32_t frequency = 0;
        for (const char source : sources) {
            frequency += byte_search::frequency(static_cast<unsigned char>(source));
        }
        if (!sources.empty() && frequency < best_frequency) {
            best = std::move(sources);
            best_frequency = frequency;
        }
    }
    return best;
}

bool TwoByteEnds::may_meet(std::string_view text, std::size_t at, char b, bool front) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0xC2 || lead >= 0xE0) return true;
    const char32_t c = decode_at(text, at);
    if (c == U'\u03A3') return true;
    Ends& ends = ends_[c];
    if (!ends.known) {
        const std::string prepared = preprocess(
            text.substr(at, 2), case_insensitive_, special_char_insensitive_);
        ends = {prepared.front(), prepared.back(), true};
    }
    return (front ? ends.first : ends.last) == b;
}

bool may_hold(std::string_view original, std::size_t hit, std::string_view key, char anchor,
              bool case_insensitive, bool special_char_insensitive, TwoByteEnds& two_byte) {
    // Whether key[k] can stand for the original byte at `at`: false only
    // for an ASCII byte that prepares to something else.
    const auto agrees = [&](std::size_t at, std::size_t k, bool& stop) {
        const char c = original[at];
        stop = static_cast<unsigned char>(c) >= 0x80;
        return stop ||
               prepare_ascii(c, case_insensitive, special_char_insensitive) == key[k];
    };
    for (std::size_t j = key.find(anchor); j != std::string_view::npos;
         j = key.find(anchor, j + 1)) {
        bool possible = true;
        bool stop = false;
        std::size_t i = 1;
        for (; possible && !stop && j + i < key.size(); ++i) {
            possible = hit + i < original.size() && agrees(hit + i, j + i, stop);
        }
        if (possible && stop) {  // a character that is not ASCII at hit + i - 1
            possible = two_byte.may_meet(original, hit + i - 1, key[j + i - 1], true);
        }
        stop = false;
        for (i = 1; possible && !stop && i <= j; ++i) {
            possible = i <= hit && agrees(hit - i, j - i, stop);
        }
        if (possible && stop) {  // one that ends at hit - i + 1
            possible = two_byte.may_meet(original, char_before(original, hit - i + 2),
                                         key[j - i + 1], false);
        }
        if (possible) return true;
    }
    return false;
}

}  // namespace spotter::preprocessor
