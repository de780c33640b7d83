// The key search of pattern sets, held against a plain scan on random keys
// and texts: keys of one to three bytes (picked by their first two bytes) and
// longer ones (by their first four, then walked from the node those reach),
// many keys sharing long prefixes, UTF-8 texts, and places admitted only
// after some bytes.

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

// Every place, every key that starts there, shorter keys first.
std::vector<Hit> plain_find_all(std::string_view text, const std::vector<std::string>& keys,
                                const Follows* follows) {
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
            if (text.substr(p).starts_with(keys[k])) hits.push_back({k, {p, index}});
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
        const std::u32string_view alphabet = ascii ? U"ab c" : U"ab é中😀";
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
        const std::size_t length = random() % 120;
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
    }
}

}  // namespace

int main() {
    random_keys_and_texts();
    return check::report();
}
