// The table-and-stretches lowercasing (the count of its characters, the
// forms of capital sigma told in place) against ICU over the whole text, on
// every character in the contexts that decide a capital sigma's form, and on
// random texts crowded with the characters that lowercasing treats specially;
// the anchors and cuts that let a search prepare only pieces of a text.

#include <cstdio>
#include <optional>
#include <random>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/lowercase.hpp"
#include "preprocessor/preprocessor.hpp"

using spotter::preprocessor::encode;
using spotter::preprocessor::lowercase;
using spotter::preprocessor::lowercase_whole;

namespace {

// One check per text, named by its code points when it fails: its
// lowercase form, and the count of that form's characters.
void check_text(const std::u32string& text) {
    const std::string utf8 = encode(text);
    const std::string whole = lowercase_whole(utf8);
    bool same = lowercase(utf8) == whole && spotter::preprocessor::lowercased_char_count(utf8) ==
                                                spotter::preprocessor::char_count(whole);
    // Each capital sigma whose form final_sigma_at() tells has that form.
    const std::u32string lowered = spotter::preprocessor::decode(whole);
    std::size_t byte = 0;
    for (std::size_t i = 0, j = 0; same && i < text.size() && j < lowered.size(); ++i) {
        if (text[i] == U'Σ') {
            const std::optional<bool> final = spotter::preprocessor::final_sigma_at(utf8, byte);
            same = !final || *final == (lowered[j] == U'ς');
        }
        byte += encode(text.substr(i, 1)).size();
        j += text[i] == U'\u0130' ? 2 : 1;
    }
    std::string name = "code points";
    for (std::size_t i = 0; !same && i < text.size(); ++i) {
        char point[16];
        std::snprintf(point, sizeof point, " U+%04X", static_cast<unsigned>(text[i]));
        name += point;
    }
    check::that(same, name);
}

// Each character alone, and before and after a capital sigma with cased,
// case-ignorable and other neighbours, at the ends of the text and inside it.
void every_character() {
    // The text is lowercased 64 bytes at a time: the last template puts the
    // character across the end of the first block.
    const std::vector<std::u32string> templates = {
        U"#", U"Σ#", U"#Σ", U"a#Σ", U"aΣ#", U"aΣ#b", U"Σ.#'Σ", U" İ#Σ\u0301 ",
        std::u32string(63, U'A') + U"#Σ" + std::u32string(64, U'b'),
    };
    for (char32_t c = 1; c < 0x110000; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;  // surrogates are no characters
        for (const std::u32string& t : templates) {
            std::u32string text = t;
            text[t.find(U'#')] = c;
            check_text(text);
        }
    }
}

// Every character whose preparation holds a byte that anchor_sources()
// vouches for is one of that byte's sources, with each set of flags that
// folds: no other character can prepare to an anchor; and none of another
// length lowercases to a two-byte character that two_byte_sources_only()
// vouches for. Cuts are checked too:
// a text cut before a space, line feed or digit lowercases piece by piece
// as a whole.
void anchors_and_cuts() {
    const std::pair<bool, bool> folds[] = {{true, false}, {true, true}, {false, true}};
    for (char32_t c = 1; c < 0x110000; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;
        const std::string original = encode(std::u32string(1, c));
        // A two-byte character vouched for as having only two-byte sources
        // that give it alone is not in any other character's lowercase form.
        const std::string lowered = lowercase_whole(original);
        for (std::size_t at = 0; at < lowered.size();
             at = spotter::preprocessor::next_char(lowered, at)) {
            const char32_t held = spotter::preprocessor::decode_at(lowered, at);
            if (held < 0x80 || held >= 0x800 ||
                !spotter::preprocessor::two_byte_sources_only(held)) {
                continue;
            }
            check::that(original.size() == 2 && spotter::preprocessor::char_count(lowered) == 1,
                        "two-byte source of U+" + std::to_string(static_cast<unsigned>(c)));
        }
        for (const auto& [ci, sci] : folds) {
            const std::string prepared = spotter::preprocessor::preprocess(original, ci, sci);
            for (const char b : prepared) {
                const std::string sources = spotter::preprocessor::anchor_sources(b, ci, sci);
                if (sources.empty()) continue;
                check::that(original.size() == 1 && sources.find(original[0]) != std::string::npos,
                            "anchor source of U+" + std::to_string(static_cast<unsigned>(c)));
            }
        }
        for (const char32_t cut : {U' ', U'\n', U'7'}) {
            for (const std::u32string_view around : {U"aΣ'", U".Σ"}) {
                std::u32string left(around);
                left += c;
                std::u32string right(1, cut);
                right += c;
                right += around;
                check::that(lowercase(encode(left)) + lowercase(encode(right)) ==
                                lowercase_whole(encode(left + right)),
                            "cut next to U+" + std::to_string(static_cast<unsigned>(c)));
            }
        }
    }
    // White space of any kind is a cut on either side of it (searches grow
    // pieces over whole white runs), next to the characters that decide a
    // capital sigma's form.
    const std::u32string neighbours = U"aZ7'.:^`-Σσς\u0130\u0307\u0301\u0345\u02B0\u00AD\u00B7"
                                      U"ΆάДÉß\u2019\u212A\U00010400\U0001F600";
    for (char32_t w = 1; w < 0x3001; ++w) {
        if (!spotter::preprocessor::is_white_space(w)) continue;
        for (const char32_t c : neighbours) {
            for (const std::u32string_view around : {U"aΣ'", U".Σ", U"Σ"}) {
                std::u32string left(around);
                left += c;
                std::u32string right(1, c);
                right += around;
                std::u32string left_white = left;
                left_white += w;
                std::u32string white_right(1, w);
                white_right += right;
                const std::string whole = lowercase_whole(encode(left_white + right));
                check::that(lowercase(encode(left_white)) + lowercase(encode(right)) == whole &&
                                lowercase(encode(left)) + lowercase(encode(white_right)) == whole,
                            "cut next to white U+" + std::to_string(static_cast<unsigned>(w)));
            }
        }
    }
}

void random_texts() {
    const std::u32string alphabet =
        U"aZ09 \n'.:^`-"            // ASCII: cased, stopping, case-ignorable
        U"Σσς\u0130I\u0307\u0301"   // sigmas, dotted capital I, combining marks
        U"\u0345\u02B0\u00AD\u00B7"  // cased and case-ignorable, soft hyphen, middle dot
        U"ΆΑάДдÉß\u023A"            // Greek, Cyrillic, Latin (Ⱥ grows to three bytes)
        U"\u2019\u1E9E\u212A\u2126€"  // three-byte: quote, capital sharp s, Kelvin, Ohm
        U"\U00010400\U0001D400\U0001F600";  // astral: Deseret capital, bold A, emoji
    std::mt19937 rng(20261212);
    // Up to several blocks of 64 bytes, and a short tail after them.
    std::uniform_int_distribution<std::size_t> length(0, 160);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int i = 0; i < 200000; ++i) {
        std::u32string text(length(rng), U' ');
        for (char32_t& c : text) c = alphabet[pick(rng)];
        check_text(text);
    }
}

}  // namespace

int main() {
    every_character();
    anchors_and_cuts();
    random_texts();
    return check::report();
}
