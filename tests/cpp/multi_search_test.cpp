// The key search of pattern sets, held against a plain scan on random keys
// and texts: keys of one to three bytes (picked by their first two bytes) and
// longer ones (by their first four, then walked from the node those reach),
// many keys sharing long prefixes, UTF-8 texts, and places admitted only
// after some bytes; keys that start with every byte a UTF-8 key can start
// with, in long texts of every byte class, so that places picked 64 or 32 at
// a time by their bytes meet the plain scan too, as do those picked without
// vectors.

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "multi_search/multi_search.hpp"
#include "preprocessor/chars.hpp"
#include "random_word.hpp"

using spotter::multi_search::Follows;
using spotter::multi_search::Hit;
using spotter::multi_search::KeySearch;

namespace {

// Every place, every key that starts there, shorter keys first; with
// `line_feeds`, in the text with its line feeds turned into spaces.
std::vector<Hit> plain_find_all(std::string_view text, const std::vector<std::string>& keys,
                                const Follows* follows, bool line_feeds = false) {
    std::string read(text);
    if (line_feeds) std::replace(read.begin(), read.end(), '\n', ' ');
    std::vector<std::uint32_t> by_length(keys.size());
    for (std::uint32_t k = 0; k < keys.size(); ++k) by_length[k] = k;
    std::stable_sort(by_length.begin(), by_length.end(), [&](std::uint32_t a, std::uint32_t b) {
        return keys[a].size() < keys[b].size();
    });
    std::vector<Hit> hits;
    for (std::size_t p = 0; p < text.size(); ++p) {
        if (follows != nullptr &&
            !(*follows)[p > 0 ? static_cast<std::uint8_t>(text[p - 1]) : 256]) {
            continue;
        }
        const std::uint64_t index = spotter::preprocessor::char_count(text.substr(0, p));
        for (const std::uint32_t k : by_length) {
            if (std::string_view(read).substr(p).starts_with(keys[k])) {
                hits.push_back({k, {p, index}});
            }
        }
    }
    return hits;
}

bool same(const std::vector<Hit>& a, const std::vector<Hit>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Hit& x, const Hit& y) {
        return x.key == y.key && x.where.at == y.where.at && x.where.index == y.where.index;
    });
}

void random_keys_and_texts() {
    std::mt19937 random(4242);
    Follows after_space{};
    after_space[' '] = true;
    after_space[256] = true;
    for (int round = 0; round < 600; ++round) {
        const bool ascii = round % 2 == 0;
        const std::u32string_view alphabet = ascii ? U"ab c" : U"ab é中😀 ";
        const auto word = [&](std::size_t length) {
            return spotter::preprocessor::encode(random_word(random, alphabet, length));
        };
        // Now and then many keys on one stem, so that the tables of first
        // bytes fill and walks go deep.
        const std::string stem = round % 5 == 0 ? word(3 + random() % 4) : "";
        const std::size_t key_count = round % 7 == 0 ? 300 : 1 + random() % 8;
        std::set<std::string> distinct;
        for (std::size_t i = 0; i < key_count; ++i) {
            distinct.insert(stem.substr(0, random() % (stem.size() + 1)) + word(1 + random() % 8));
        }
        const std::vector<std::string> keys(distinct.begin(), distinct.end());
        // Now and then long enough for several 64-byte steps.
        const std::size_t length = random() % (round % 4 == 0 ? 700 : 120);
        std::string text;
        while (text.size() < length) {
            text += random() % 3 == 0 ? keys[random() % keys.size()] : word(1 + random() % 3);
        }
        const KeySearch search(keys);
        const std::string name = "random round " + std::to_string(round);
        check::that(same(search.find_all(text, ascii), plain_find_all(text, keys, nullptr)), name);
        check::that(same(search.find_all(text, ascii, &after_space),
                         plain_find_all(text, keys, &after_space)),
                    name + " after a space");
        // Some spaces, keys' among them, turned into line feeds, which a
        // search that reads them as spaces finds the keys across.
        for (char& c : text) {
            if (c == ' ' && random() % 2 == 0) c = '\n';
        }
        after_space['\n'] = true;
        check::that(same(search.find_all(text, ascii, nullptr, true),
                         plain_find_all(text, keys, nullptr, true)),
                    name + " line feeds as spaces");
        check::that(same(search.find_all(text, ascii, &after_space, true),
                         plain_find_all(text, keys, &after_space, true)),
                    name + " line feeds as spaces, after white space");
        check::that(same(search.find_all(text, ascii), plain_find_all(text, keys, nullptr)),
                    name + " line feeds as they stand");
        after_space['\n'] = false;
    }
}

// A code point of UTF-8 length 1 to 4, the lengths drawn alike, so that
// every lead byte and continuation bytes turn up.
char32_t any_char(std::mt19937& random) {
    switch (random() % 4) {
        case 0: return static_cast<char32_t>(random() % 0x80);
        case 1: return static_cast<char32_t>(0x80 + random() % (0x800 - 0x80));
        case 2: {
            const char32_t c = 0x800 + random() % (0x10000 - 0x800);
            return c >= 0xD800 && c < 0xE000 ? c - 0x800 : c;  // no surrogates
        }
        default: return static_cast<char32_t>(0x10000 + random() % (0x110000 - 0x10000));
    }
}

void keys_on_every_byte() {
    std::mt19937 random(977);
    for (int round = 0; round < 300; ++round) {
        // A small alphabet drawn from all lengths, so that keys recur in the
        // text, and as many keys as their first bytes vary.
        std::u32string alphabet;
        for (std::size_t i = 0, size = 2 + random() % 12; i < size; ++i) {
            alphabet += any_char(random);
        }
        std::set<std::string> distinct;
        for (std::size_t i = 0, count = round % 3 == 0 ? 400 : 1 + random() % 20; i < count; ++i) {
            std::u32string key = random_word(random, alphabet, 1 + random() % 5);
            if (random() % 2 == 0) key[0] = any_char(random);
            distinct.insert(spotter::preprocessor::encode(key));
        }
        const std::vector<std::string> keys(distinct.begin(), distinct.end());
        std::string text;
        for (std::size_t length = random() % 400; text.size() < length;) {
            text += random() % 4 == 0 ? keys[random() % keys.size()]
                                      : spotter::preprocessor::encode(
                                            random_word(random, alphabet, 1 + random() % 4));
        }
        Follows follows{};
        for (bool& admitted : follows) admitted = random() % 3 == 0;
        const bool ascii = std::all_of(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const KeySearch search(keys);
        const std::string name = "every byte round " + std::to_string(round);
        check::that(same(search.find_all(text, ascii), plain_find_all(text, keys, nullptr)), name);
        check::that(same(search.find_all(text, ascii, &follows), plain_find_all(text, keys, &follows)),
                    name + " with follows");
        check::that(same(search.find_all(text, ascii, &follows, true),
                         plain_find_all(text, keys, &follows, true)),
                    name + " with follows, line feeds as spaces");
    }
}

}  // namespace

int main() {
    for (const int width : {64, 32, 0}) {
        spotter::preprocessor::widest_vectors = width;
        random_keys_and_texts();
        keys_on_every_byte();
    }
    return check::report();
}
