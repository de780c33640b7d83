#pragma once

// Turns libFuzzer's bytes into driver arguments that a Python caller could
// pass: valid UTF-8 texts drawn mostly from characters that preparation,
// trimming and tokenizing treat specially, any code point now and then,
// thresholds that include NaN, infinities and arbitrary bit patterns, and
// strategy lists with unknown names. Also the checks that every harness shares.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "candidate.hpp"
#include "failure/failure.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace fuzz {

using spotter::Candidate;
using spotter::Candidates;
using spotter::CandidateSink;

// Everything a driver hands over: `driver(sink)` runs it.
template <class Driver>
Candidates collect(Driver&& driver) {
    Candidates found;
    driver(CandidateSink([&found](const Candidate& c) { found.push_back(c); }));
    return found;
}

// Line feed, white space that is and is not trimmed, capitals that lowercase
// specially (U+0130 becomes two characters, sigma depends on context), the
// folded accents and symbols, a combining mark, NUL, an astral character and
// separator-like punctuation.
constexpr char32_t alphabet[] = {
    U'a', U'b', U'a', U'b', U' ', U' ', U'\n', U'\t', U'\r', 0xA0, 0x3000, 0x200B,
    U'A', U'B', 0xC9, 0xE9, 0xE7, 0xEF, 0x3A3, 0x3C3, 0x130, U'@', 0x20AC, 0x301,
    0, 0x1F600, U',', U'-', U'.', 0xDF, 0xFB03, 0x10428};

inline std::string text(FuzzedDataProvider& data, std::size_t max_chars) {
    const std::string raw = data.ConsumeRandomLengthString(max_chars * 2);
    std::u32string chars;
    for (std::size_t i = 0; i < raw.size() && chars.size() < max_chars; ++i) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (byte < 0xF0 || i + 2 >= raw.size()) {
            chars.push_back(alphabet[byte % std::size(alphabet)]);
            continue;
        }
        // Any Unicode scalar value from the next bytes.
        char32_t c = (char32_t(byte & 0x0F) << 16) | (char32_t(static_cast<unsigned char>(raw[i + 1])) << 8) |
                     static_cast<unsigned char>(raw[i + 2]);
        i += 2;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        chars.push_back(c);
    }
    return spotter::preprocessor::encode(chars);
}

// A text argument as the binding lends it: its UTF-8 and the str's ASCII
// record. Now and then the text is drawn from ASCII characters only, and an
// ASCII text is passed as known ASCII or not, as both kinds of str reach
// the drivers.
struct LentText {
    std::string utf8;
    bool ascii;
};

inline LentText lent_text(FuzzedDataProvider& data, std::size_t max_chars) {
    static constexpr char ascii_alphabet[] = {'a', 'b', 'a', 'b', ' ', ' ', '\n', '\t', '\r',
                                              'A', 'B', '@', '\0', ',', '-', '.'};
    if (!data.ConsumeBool()) {
        std::string s = text(data, max_chars);
        return {s, spotter::preprocessor::is_ascii(s) && data.ConsumeBool()};
    }
    std::string s = data.ConsumeRandomLengthString(max_chars);
    for (char& c : s) c = ascii_alphabet[static_cast<unsigned char>(c) % std::size(ascii_alphabet)];
    return {s, data.ConsumeBool()};
}

inline std::vector<std::string> strategies(FuzzedDataProvider& data) {
    static const char* const names[] = {"best_match", "shortest", "longest",
                                        "minimum_isolated_character", "Longest", ""};
    std::vector<std::string> list(data.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (std::string& name : list) name = names[data.ConsumeIntegralInRange<std::size_t>(0, 5)];
    return list;
}

inline std::string metric(FuzzedDataProvider& data) {
    static const char* const names[] = {
        "levenshtein", "damerau_levenshtein", "osa", "indel", "lcs_seq", "hamming",
        "prefix", "postfix", "jaro", "jaro_winkler"};
    // One in 64 is a name outside the list: the call must end in an internal failure.
    const auto pick = data.ConsumeIntegral<std::uint8_t>();
    if (pick >= 250) return pick == 255 ? "Levenshtein" : "";
    return names[pick % 10];
}

inline double threshold(FuzzedDataProvider& data) {
    static const double table[] = {0.0, -0.0, 0.2, 1.0 / 3, 0.5, 1.0, 2.0, 3.0, -0.5,
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), 1e308, -1e308,
                                   std::numeric_limits<double>::denorm_min()};
    const auto pick = data.ConsumeIntegral<std::uint8_t>();
    if (pick < std::size(table)) return table[pick];
    if (pick < 200) return data.ConsumeFloatingPointInRange<double>(-1.0, 4.0);
    const auto bits = data.ConsumeIntegral<std::uint64_t>();  // any double, NaN payloads too
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

[[noreturn]] inline void broken(const char* what) {
    // stdout: the fuzz targets run with the code's own stderr closed.
    std::printf("harness check failed: %s\n", what);
    std::fflush(stdout);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) broken(what);
}

// Every span lies within the prepared text, and the list ascends by start.
inline void check_spans(const Candidates& found, std::uint64_t text_chars, bool strictly) {
    for (std::size_t i = 0; i < found.size(); ++i) {
        check(found[i].end <= text_chars, "span ends beyond the prepared text");
        if (i > 0) {
            check(strictly ? found[i - 1].start < found[i].start
                           : found[i - 1].start <= found[i].start,
                  "spans out of order");
        }
    }
}

// The solver leaves one candidate per group: survivors neither overlap nor touch.
inline void check_resolved(const Candidates& found) {
    for (std::size_t i = 1; i < found.size(); ++i) {
        check(found[i - 1].end < found[i].start, "solver left overlapping or touching spans");
    }
}

// Runs a driver call whose only allowed failure is the unknown metric name.
template <typename Call>
bool run(Call call, Candidates& found, bool metric_known) {
    try {
        found = call();
        return true;
    } catch (const spotter::failure::InternalFailure& failure) {
        check(!metric_known, "internal failure with a known metric name");
        check(std::strcmp(failure.what(), "Invalid distance metric") == 0,
              "internal failure with an unexpected message");
        return false;
    }
}

inline bool known_metric(const std::string& name) {
    return !name.empty() && name != "Levenshtein";
}

}  // namespace fuzz
