// char_count() with vectors of each width the machine has, and without,
// against a plain count of code points: random UTF-8 texts of one to four
// bytes a character, long enough for the blocks of every width, for the
// counters' summing every 255 blocks and for bytes left after the blocks.

#include <cstdint>
#include <random>
#include <string>

#include "check.hpp"
#include "preprocessor/chars.hpp"
#include "random_word.hpp"

namespace {

void char_count_random() {
    std::mt19937 random(2718);
    const std::u32string_view alphabets[] = {U"ab ", U"ab\u00e9", U"a\u00e9\u4e2d\U0001F600",
                                             U"\u03a3\u03c3"};
    for (int round = 0; round < 300; ++round) {
        const std::size_t length = round % 10 == 0 ? 16000 + random() % 20000 : random() % 300;
        const std::u32string chars = random_word(random, alphabets[round % 4], length);
        const std::string utf8 = spotter::preprocessor::encode(chars);
        const std::size_t from = random() % 8;  // starts off any alignment
        std::uint64_t expected = 0;
        for (std::size_t i = from; i < utf8.size(); ++i) {
            expected += (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
        }
        check::that(spotter::preprocessor::char_count(std::string_view(utf8).substr(
                        std::min(from, utf8.size()))) == expected,
                    "random round " + std::to_string(round) + " of " +
                        std::to_string(utf8.size()) + " bytes");
    }
}

}  // namespace

int main() {
    for (const int width : {64, 32, 0}) {
        spotter::preprocessor::widest_vectors = width;
        char_count_random();
    }
    return check::report();
}
