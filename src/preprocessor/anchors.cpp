#include "preprocessor/anchors.hpp"

#include <cstdint>
#include <utility>

#include "byte_search/byte_search.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::preprocessor {

std::optional<Anchors> anchor_for(std::string_view key, bool case_insensitive,
                                  bool special_char_insensitive) {
    constexpr std::size_t farthest = 31;
    // Each byte's summed frequency of its sources, plus one (0: no anchor).
    std::vector<std::uint64_t> weight(key.size(), 0);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::string sources =
            anchor_sources(key[i], case_insensitive, special_char_insensitive);
        if (sources.empty()) continue;
        weight[i] = 1;
        for (const char source : sources) {
            weight[i] += byte_search::frequency(static_cast<unsigned char>(source));
        }
    }
    // A lone byte is taken as a pair whose second byte always agrees.
    constexpr std::uint64_t always = 10001;
    std::optional<Anchors> best;
    std::uint64_t best_weight = UINT64_MAX;
    const auto pair_of = [&](std::size_t i, std::size_t j) {
        const auto mask = [&](std::size_t at) {
            return anchor_sources(key[at], case_insensitive, special_char_insensitive).size() == 2
                       ? char(0x20)
                       : char(0);
        };
        return Anchors{{key[i], mask(i), j - i, key[j], mask(j)}, i};
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (weight[i] == 0) continue;
        if (weight[i] * always < best_weight) {
            best_weight = weight[i] * always;
            best = pair_of(i, i);
        }
        for (std::size_t j = i + 1; j < key.size() && j - i <= farthest && weight[j] != 0; ++j) {
            if (weight[i] * weight[j] < best_weight) {
                best_weight = weight[i] * weight[j];
                best = pair_of(i, j);
            }
        }
    }
    return best;
}

void ascii_occurrences(std::string_view original, std::string_view key, const Anchors& anchors,
                       bool case_insensitive, bool special_char_insensitive,
                       const std::function<void(std::size_t)>& found) {
    if (original.size() < key.size()) return;
    const std::size_t last = original.size() - key.size();  // the last start that fits
    for (std::size_t hit = byte_search::find_pair(original, anchors.offset, anchors.pair);
         hit != std::string_view::npos && hit - anchors.offset <= last;
         hit = byte_search::find_pair(original, hit + 1, anchors.pair)) {
        const std::size_t start = hit - anchors.offset;
        std::size_t i = 0;
        while (i < key.size() && prepare_ascii(original[start + i], case_insensitive,
                                               special_char_insensitive) == key[i]) {
            ++i;
        }
        if (i == key.size()) found(start);
    }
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
