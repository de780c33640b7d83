#include "piece_filter/piece_filter.hpp"

#include <algorithm>
#include <string>

#include "byte_search/byte_search.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::piece_filter {

std::vector<StartRange> window_starts(std::string_view text, bool ascii, std::u32string_view key,
                                      std::uint64_t k, std::uint64_t longest) {
    // Pieces of near-equal length, searched as UTF-8 bytes in one pass.
    const std::uint64_t pieces = k + 1;
    std::vector<std::string> keys;
    std::vector<std::uint64_t> offsets;  // where each piece starts in the key
    for (std::uint64_t i = 0; i <= pieces; ++i) offsets.push_back(i * key.size() / pieces);
    for (std::uint64_t i = 0; i < pieces; ++i) {
        keys.push_back(preprocessor::encode(key.substr(offsets[i], offsets[i + 1] - offsets[i])));
    }

    // Byte offset `steps` characters before / after byte `at` (or the text's end).
    const auto back = [&](std::size_t at, std::uint64_t steps) {
        if (ascii) return at - steps;
        for (; steps > 0; --steps) at = preprocessor::char_before(text, at);
        return at;
    };
    const auto forward = [&](std::size_t at, std::uint64_t steps) {
        if (ascii) return std::min<std::size_t>(text.size(), at + steps);
        for (; steps > 0 && at < text.size(); --steps) {
            at = preprocessor::next_char(text, at);
        }
        return at;
    };

    // Under an alignment of at most k edits, some piece i (at offset o in the
    // key, `length` characters long) is matched unchanged at q; the trimmed
    // window then starts at q - o - d and ends at or after q + |key| - o - k,
    // where |d| <= k. A window of at most `longest` characters that starts at
    // or before its trimmed text therefore starts within
    //   [max(q + length, q + |key| - o - k) - longest, min(q, q - o + k)].
    std::vector<StartRange> found;
    const auto key_length = static_cast<std::int64_t>(key.size());
    const auto edits = static_cast<std::int64_t>(k);
    const auto reach = static_cast<std::int64_t>(longest);
    for (const byte_search::Hit& hit : byte_search::find_all(text, keys, ascii)) {
        const auto q = static_cast<std::int64_t>(hit.index);
        const auto o = static_cast<std::int64_t>(offsets[hit.key]);
        const auto length = static_cast<std::int64_t>(offsets[hit.key + 1]) - o;
        const std::int64_t first =
            std::max<std::int64_t>(0, std::max(q + length, q + key_length - o - edits) - reach);
        const std::int64_t last = std::min(q, q - o + edits);
        if (first > last) continue;
        found.push_back({static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last),
                         back(hit.at, static_cast<std::uint64_t>(q - first)),
                         forward(hit.at, static_cast<std::uint64_t>(last - q + reach))});
    }
    // Hits of different pieces give ranges out of order; sort and merge.
    std::sort(found.begin(), found.end(),
              [](const StartRange& a, const StartRange& b) { return a.first < b.first; });
    std::vector<StartRange> starts;
    for (const StartRange& r : found) {
        if (!starts.empty() && r.first <= starts.back().last + 1) {
            starts.back().last = std::max(starts.back().last, r.last);
            starts.back().stretch_end = std::max(starts.back().stretch_end, r.stretch_end);
        } else {
            starts.push_back(r);
        }
    }
    return starts;
}

}  // namespace spotter::piece_filter
