// Table tests of the byte search, which Python reaches only through the
// drivers: blocks of 16 and 32 bytes, the starts left after the last block,
// several keys at one position and the character positions of hits in UTF-8
// text; a prepared key read against text whose line feeds stand for spaces.
// find() with a Searcher, find_all() and find_pair() are also held against
// a plain scan on random texts; the one-key searches with vectors of each
// width the machine has, and without.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "byte_search/byte_search.hpp"
#include "check.hpp"
#include "preprocessor/chars.hpp"
#include "random_word.hpp"

using spotter::byte_search::BytePair;
using spotter::byte_search::find_all;
using spotter::byte_search::Hit;
using spotter::byte_search::Searcher;

namespace {

constexpr std::size_t npos = std::string_view::npos;

const std::string long_text = std::string(40, 'x') + "abcx" + std::string(30, 'y') + "abc";

void find_cases() {
    const struct {
        const char* name;
        std::string text;
        std::string key;
        std::size_t from;
        std::size_t expected;
    } table[] = {
        {"at the start", "abcabc", "abc", 0, 0},
        {"from past the first", "abcabc", "abc", 1, 3},
        {"from the text's end", "abc", "abc", 3, npos},
        {"from beyond the text", "abc", "c", 4, npos},
        {"key longer than the rest", "abcab", "abc", 3, npos},
        {"first and last bytes agree, middle not", "axc" + std::string(40, 'z') + "abc", "abc", 0,
         43},
        {"across a block boundary", long_text, "abcx", 0, 40},
        {"after the last block", long_text, "abc", 41, 74},
        {"one byte", long_text, "c", 43, 76},
        {"absent", long_text, "abd", 0, npos},
    };
    for (const auto& row : table) {
        check::that(spotter::byte_search::find(row.text, row.key, row.from) == row.expected,
                    row.name);
    }
}

// A key with spaces searched in text whose line feeds stand for spaces; the
// anchors are the key's rarest bytes, so hits are found wherever they sit
// relative to the blocks.
void searcher_cases() {
    const std::string far = std::string(50, 'e') + "qz\nx" + std::string(20, 'e') + "qz x";
    // Common bytes, so the key is tested on three anchors: near misses that
    // agree on some of them in both halves of a 64-place round, then hits.
    const std::string common = std::string(40, 'e') + "nt\nthx" + std::string(30, 'n') +
                               "ent\nthe" + std::string(9, 'e') + "nt the";
    const struct {
        const char* name;
        std::string text;
        std::string key;
        bool line_feeds;
        std::size_t from;
        std::size_t expected;
    } table[] = {
        {"line feed for a space", "ab\ncd", "b c", true, 0, 1},
        {"line feed kept apart", "ab\ncd", "b c", false, 0, npos},
        {"a key's line feed is no space", "ab cd", "b\nc", true, 0, npos},
        {"space where the key has none", "ab cd", "bxc", true, 0, npos},
        {"in a block", far, "qz x", true, 0, 50},
        {"after the blocks", far, "qz x", true, 51, 74},
        {"spaces only between anchors", "a  \n b", "a    b", true, 0, 0},
        {"common bytes around a rare one", "the then thez", "thez", false, 0, 9},
        {"one byte", "aaab", "b", true, 0, 3},
        {"three anchors, near miss then hit", common, "ent the", true, 0, 76},
        {"three anchors, hit in the last places", common, "ent the", true, 77, 91},
        {"three anchors, line feeds kept apart", common, "ent the", false, 0, 91},
        {"in the second half of a round", std::string(40, 'a') + "zq" + std::string(40, 'a'),
         "zq", false, 0, 40},
        {"in the second half of a wide round",
         std::string(100, 'a') + "zq" + std::string(100, 'a'), "zq", false, 0, 100},
        {"in a block after the rounds", std::string(140, 'a') + "zq" + std::string(20, 'a'),
         "zq", false, 0, 140},
        {"in the last place, after the blocks", std::string(130, 'a') + "zq", "zq", false, 1,
         130},
    };
    for (const auto& row : table) {
        const Searcher searcher(row.key, row.line_feeds);
        check::that(searcher.find(row.text, row.from) == row.expected, row.name);
    }
}

// The same against a plain scan on random texts, some long enough for rounds
// of 64 places and for blocks of 32 after them.
void searcher_random() {
    std::mt19937 random(4242);
    for (int round = 0; round < 2000; ++round) {
        const std::u32string_view alphabet = round % 2 == 0 ? U"ab \n" : U"abzé中\n ";
        const auto word = [&](std::size_t length) {
            return spotter::preprocessor::encode(random_word(random, alphabet, length));
        };
        const std::string text = word(round % 5 == 0 ? 60 + random() % 200 : random() % 90);
        std::string key = word(1 + random() % 6);
        std::replace(key.begin(), key.end(), '\n', ' ');
        if (key.find_first_not_of(' ') == std::string::npos) key.back() = 'a';  // as trimmed keys
        const bool line_feeds = round % 3 != 0;
        std::string read = text;  // the text as the search must read it
        if (line_feeds) std::replace(read.begin(), read.end(), '\n', ' ');
        const Searcher searcher(key, line_feeds);
        for (std::size_t from = 0; from <= text.size(); from += 1 + random() % 20) {
            check::that(searcher.find(text, from) == read.find(key, from),
                        "random round " + std::to_string(round) + ": " + text + "|" + key);
        }
    }
}

std::size_t chars_before(std::string_view text, std::size_t at) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < at; ++i) {
        count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;  // not a continuation byte
    }
    return count;
}

std::vector<Hit> plain_find_all(std::string_view text, const std::vector<std::string>& keys) {
    std::vector<Hit> hits;
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (text.substr(at, keys[i].size()) == keys[i]) {
                hits.push_back({at, i, chars_before(text, at)});
            }
        }
    }
    return hits;
}

bool same(const std::vector<Hit>& a, const std::vector<Hit>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].at != b[i].at || a[i].key != b[i].key || a[i].index != b[i].index) return false;
    }
    return true;
}

void find_all_cases() {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> keys;
        bool ascii;
        std::vector<Hit> expected;
    } table[] = {
        {"overlapping", "aaaa", {"aa"}, true, {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}}},
        {"keys in order at one position", "abc", {"abc", "a", "ab"}, true,
         {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}},
        {"character positions", "\xC3\xA9" "ab\xE4\xB8\xAD" "ab", {"ab"}, false,
         {{2, 0, 1}, {7, 0, 4}}},
        {"non-ASCII key", "a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}, false,
         {{1, 0, 1}, {6, 0, 3}}},
        {"key longer than the text", "ab", {"abc", "b"}, true, {{1, 1, 1}}},
        {"in and after the blocks", long_text, {"abc", "yyyya"}, true,
         {{40, 0, 40}, {70, 1, 70}, {74, 0, 74}}},
        {"no keys", "abc", {}, true, {}},
        // Within a block: the second byte decides "abc" at 0; keys of one
        // and two bytes, and a repeated key, each report their own hits.
        {"second byte, short and repeated keys", "axcabcab" + std::string(70, 'y'),
         {"abc", "ab", "a", "ab"}, true,
         {{0, 2, 0}, {3, 0, 3}, {3, 1, 3}, {3, 2, 3}, {3, 3, 3}, {6, 1, 6}, {6, 2, 6}, {6, 3, 6}}},
    };
    for (const auto& row : table) {
        check::that(same(find_all(row.text, row.keys, row.ascii), row.expected), row.name);
    }
}

// Random texts of up to 400 characters (several 64-byte steps), ASCII or
// not, and short keys over the same letters, often repeated: from 1 key to 8
// (each count a block pass of its own) and 70 (beyond what one block pass
// takes).
void find_all_random() {
    std::mt19937 random(31337);
    for (int round = 0; round < 400; ++round) {
        const bool ascii = round % 2 == 0;
        const std::u32string_view alphabet = ascii ? U"ab " : U"abé中😀";
        const auto word = [&](std::size_t length) {
            return spotter::preprocessor::encode(random_word(random, alphabet, length));
        };
        // Some texts long enough for several 64-byte steps.
        std::string text = word(random() % (round % 5 == 0 ? 400 : 60));
        const std::size_t key_count = round % 7 == 0 ? 70 : 1 + random() % 8;
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < key_count; ++i) keys.push_back(word(1 + random() % 4));
        if (round % 5 == 0) {
            // Longer keys in the text, whole and with a middle byte changed
            // (its kind of UTF-8 byte kept), so that the bytes between the
            // first and the last decide.
            for (std::size_t i = 0; i < key_count; i += 2) {
                keys[i] = word(5 + random() % 8);
                std::string changed = keys[i];
                changed[changed.size() / 2] ^= 1;
                text += keys[i] + word(random() % 3) + changed;
            }
        }
        const std::vector<Hit> all = plain_find_all(text, keys);
        check::that(same(find_all(text, keys, ascii), all),
                    "random round " + std::to_string(round));
        // Limited to the starts below a place: those that start there are
        // the whole search's, in order.
        const std::size_t below = text.empty() ? 0 : random() % (text.size() + 1);
        std::vector<Hit> limited = find_all(text, keys, ascii, below);
        std::erase_if(limited, [&](const Hit& h) { return h.at >= below; });
        std::vector<Hit> wanted = all;
        std::erase_if(wanted, [&](const Hit& h) { return h.at >= below; });
        check::that(same(limited, wanted), "random round, starts below " + std::to_string(round));
    }
}

// find_pair() on random texts long enough for many blocks, from random
// starts, for pairs at distances within and past a block, each byte with and
// without its capital: the first place where both bytes agree, against a
// plain scan.
void find_pair_random() {
    std::mt19937 random(4242);
    const std::u32string_view alphabet = U"abzZ \u0130\u00e9\u4e2d\U0001F600";
    for (int round = 0; round < 300; ++round) {
        const std::string text = spotter::preprocessor::encode(
            random_word(random, round % 3 == 0 ? U"zZb" : alphabet,
                        round % 10 == 0 ? 5000 : random() % 200));
        const auto mask = [&] { return random() % 2 ? char(0x20) : char(0); };
        const BytePair pair{'z', mask(), random() % 3 == 0 ? 0 : random() % 40, 'z', mask()};
        const auto agree = [&](std::size_t at) {
            return at + pair.distance < text.size() &&
                   (text[at] == 'z' || (pair.first_mask && text[at] == 'Z')) &&
                   (text[at + pair.distance] == 'z' ||
                    (pair.second_mask && text[at + pair.distance] == 'Z'));
        };
        std::size_t from = random() % 8;
        while (true) {
            const std::size_t hit = spotter::byte_search::find_pair(text, from, pair);
            std::size_t expected = from;
            while (expected < text.size() && !agree(expected)) ++expected;
            if (expected >= text.size()) expected = npos;
            check::that(hit == expected, "random round " + std::to_string(round) + " from " +
                                             std::to_string(from));
            if (hit == npos) break;
            from = hit + 1 + random() % 40;
        }
    }
}

}  // namespace

int main() {
    for (const int width : {64, 32, 0}) {
        spotter::preprocessor::widest_vectors = width;
        find_cases();
        searcher_cases();
        searcher_random();
        find_pair_random();
        find_all_cases();
        find_all_random();
    }
    return check::report();
}
