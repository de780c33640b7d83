#include "preprocessor/anchors.hpp"

#include <cstdint>
#include <utility>

#include "byte_search/byte_search.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/lowercase.hpp"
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

std::string_view TwoByteForms::form(std::string_view text, std::size_t at) {
    Form& form = forms_[decode_at(text, at)];
    if (form.size == 0) {
        const std::string prepared =
            preprocess(text.substr(at, 2), case_insensitive_, special_char_insensitive_);
        prepared.copy(form.bytes, sizeof form.bytes);
        form.size = static_cast<unsigned char>(prepared.size());
    }
    return {form.bytes, form.size};
}

namespace {

// The prepared form of the character at byte `at` of the original, when it
// is one character told without the rest of the text; an ASCII one's is
// written to `ascii`.
std::optional<std::string_view> form_at(std::string_view original, std::size_t at,
                                        bool case_insensitive, bool special_char_insensitive,
                                        TwoByteForms& forms, char& ascii) {
    const auto lead = static_cast<unsigned char>(original[at]);
    if (lead < 0x80) {
        ascii = prepare_ascii(original[at], case_insensitive, special_char_insensitive);
        return std::string_view(&ascii, 1);
    }
    if (lead >= 0xE0) return std::nullopt;
    if (case_insensitive) {
        const char32_t c = decode_at(original, at);
        if (c == U'\u0130') return std::nullopt;
        if (c == U'\u03A3') {
            const std::optional<bool> final = final_sigma_at(original, at);
            if (!final) return std::nullopt;
            return *final ? std::string_view("\u03C2") : std::string_view("\u03C3");
        }
    }
    return forms.form(original, at);
}

// Whether `form` (one to four bytes) lies in the key at byte `at`; a
// byte loop, as forms are short.
bool holds(std::string_view key, std::size_t at, std::string_view form) {
    if (key.size() - at < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (key[at + i] != form[i]) return false;
    }
    return true;
}

}  // namespace

InPlace occurrence_at(std::string_view original, std::size_t hit, std::string_view key,
                      std::size_t offset, bool case_insensitive, bool special_char_insensitive,
                      TwoByteForms& forms) {
    char ascii = 0;
    std::size_t end = hit;
    for (std::size_t k = offset; k < key.size(); end = next_char(original, end)) {
        if (end == original.size()) return {InPlace::Kind::none};
        const std::optional<std::string_view> form =
            form_at(original, end, case_insensitive, special_char_insensitive, forms, ascii);
        if (!form) return {InPlace::Kind::unsure};
        if (!holds(key, k, *form)) return {InPlace::Kind::none};
        k += form->size();
    }
    std::size_t start = hit;
    for (std::size_t k = offset; k > 0;) {
        if (start == 0) return {InPlace::Kind::none};
        start = char_before(original, start);
        const std::optional<std::string_view> form =
            form_at(original, start, case_insensitive, special_char_insensitive, forms, ascii);
        if (!form) return {InPlace::Kind::unsure};
        if (form->size() > k || !holds(key, k - form->size(), *form)) return {InPlace::Kind::none};
        k -= form->size();
    }
    return {InPlace::Kind::found, start, end};
}

void folded_occurrences(std::string_view original, std::string_view key, const Anchors& anchors,
                        bool case_insensitive, bool special_char_insensitive,
                        PreparedStretches& pieces,
                        const std::function<void(const FoldedOccurrence&)>& found) {
    TwoByteForms forms(case_insensitive, special_char_insensitive);
    const std::uint64_t before_anchor = char_count(key.substr(0, anchors.offset));
    Utf8Cursor piece({}, false);  // over the last piece prepared
    // The key's bytes before the anchor may come from fewer bytes of the
    // original (a folded accent), so hits are sought from its start.
    for (std::size_t hit = byte_search::find_pair(original, 0, anchors.pair);
         hit != std::string_view::npos; hit = byte_search::find_pair(original, hit + 1, anchors.pair)) {
        const InPlace in_place = occurrence_at(original, hit, key, anchors.offset,
                                               case_insensitive, special_char_insensitive, forms);
        if (in_place.kind == InPlace::Kind::found) {
            found({original, in_place.start, in_place.end - in_place.start,
                   pieces.index_at(in_place.start), false, false});
        } else if (in_place.kind == InPlace::Kind::unsure) {
            // The occurrence, if any, puts the anchor's character where the
            // hit's is in the piece; hits ascend, so a piece's characters are
            // walked once.
            if (pieces.prepare_around(hit)) {
                piece = Utf8Cursor(pieces.piece().text, pieces.piece().ascii);
            }
            const std::uint64_t anchor = pieces.index_at(hit) - pieces.index();
            if (anchor < before_anchor) continue;
            const std::string_view text = pieces.piece().text;
            const std::size_t at = piece.byte_of(anchor - before_anchor);
            if (text.substr(at, key.size()) == key) {
                found({text, at, key.size(), pieces.index() + anchor - before_anchor,
                       !pieces.at_text_start(), !pieces.at_text_end()});
            }
        }
    }
}

}  // namespace spotter::preprocessor
