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
    // Bytes of the key's characters that only characters of their own
    // length prepare to, each to that character alone: a stretch of them
    // lies as long in the original.
    std::vector<bool> same_length(key.size(), false);
    for (std::size_t at = 0; at < key.size(); at = next_char(key, at)) {
        const auto lead = static_cast<unsigned char>(key[at]);
        if (lead < 0x80) {
            // A space comes from a space or a line feed.
            same_length[at] = weight[at] != 0 || key[at] == ' ';
        } else if (lead < 0xE0) {
            // Folding special characters gives ASCII only.
            const bool same = !case_insensitive || two_byte_sources_only(decode_at(key, at));
            same_length[at] = same_length[at + 1] = same;
        }
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (weight[i] == 0) continue;
        if (weight[i] * always < best_weight) {
            best_weight = weight[i] * always;
            best = pair_of(i, i);
        }
        for (std::size_t j = i + 1; j < key.size() && j - i <= farthest && same_length[j]; ++j) {
            if (weight[j] == 0) continue;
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

std::optional<CapitalMasks> CapitalMasks::of(std::string_view key, TwoByteForms& forms,
                                             bool case_insensitive,
                                             bool special_char_insensitive) {
    CapitalMasks masks;
    masks.key_ = key;
    masks.masks_.assign(key.size(), 0);
    constexpr char bit = 0x20;
    for (std::size_t at = 0; at < key.size(); at = next_char(key, at)) {
        const auto lead = static_cast<unsigned char>(key[at]);
        if (lead < 0x80) {
            if (prepare_ascii(key[at], case_insensitive, special_char_insensitive) != key[at]) {
                return std::nullopt;
            }
            const char capital = static_cast<char>(key[at] & ~bit);
            if (capital != key[at] &&
                prepare_ascii(capital, case_insensitive, special_char_insensitive) == key[at]) {
                masks.masks_[at] = bit;
            }
            continue;
        }
        if (lead >= 0xE0) return std::nullopt;
        const std::string_view own = key.substr(at, 2);
        // Capital sigma's form depends on its neighbours.
        const auto context_free = [](std::string_view c) { return c != "\u03A3"; };
        if (!context_free(own) || forms.form(key, at) != own) return std::nullopt;
        const char capital[2] = {key[at], static_cast<char>(key[at + 1] & ~bit)};
        const std::string_view other(capital, 2);
        if (other != own && context_free(other) && forms.form(other, 0) == own) {
            masks.masks_[at + 1] = bit;
        }
    }
    // A capital sigma is small sigma where a cased character follows it, as
    // every form of the key's next character that agrees is (asked of
    // final_sigma_at after a cased letter: not final only before a cased
    // character).
    masks.sigmas_.assign(key.size(), false);
    for (std::size_t at = 0; case_insensitive && at + 2 < key.size(); at = next_char(key, at)) {
        if (key.substr(at, 2) != "\u03C3") continue;
        const std::size_t next = at + 2;
        const std::size_t size = utf8_length(static_cast<unsigned char>(key[next]));
        bool cased = size <= 2;
        for (const char flip : {char(0), bit}) {
            if (!cased) break;
            std::string text = "A\u03A3" + std::string(key.substr(next, size));
            text.back() = static_cast<char>(text.back() & ~(masks.masks_[next + size - 1] & flip));
            cased = final_sigma_at(text, 1) == false;
        }
        masks.sigmas_[at] = cased;
    }
    return masks;
}

bool CapitalMasks::agree(std::string_view original, std::size_t start) const {
    if (original.size() - start < key_.size()) return false;
    const char* const from = original.data() + start;
    for (std::size_t i = 0; i < key_.size(); ++i) {
        if ((from[i] | masks_[i]) == key_[i]) continue;
        if (!sigmas_[i] || from[i] != '\xCE' || from[i + 1] != '\xA3') return false;
        ++i;  // a capital sigma for the key's small one
    }
    return true;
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
    const std::optional<CapitalMasks> masks =
        CapitalMasks::of(key, forms, case_insensitive, special_char_insensitive);
    const std::uint64_t before_anchor = char_count(key.substr(0, anchors.offset));
    Utf8Cursor piece({}, false);  // over the last piece prepared
    // The key's bytes before the anchor may come from fewer bytes of the
    // original (a folded accent), so hits are sought from its start.
    for (std::size_t hit = byte_search::find_pair(original, 0, anchors.pair);
         hit != std::string_view::npos; hit = byte_search::find_pair(original, hit + 1, anchors.pair)) {
        // Most occurrences differ from the key only in capitals.
        if (masks && hit >= anchors.offset && masks->agree(original, hit - anchors.offset)) {
            const std::size_t start = hit - anchors.offset;
            found({original, start, key.size(), pieces.index_at(start), false, false});
            continue;
        }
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
