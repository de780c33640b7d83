#include "preprocessor/lowercase.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <new>
#include <optional>

#include "preprocessor/chars.hpp"

namespace spotter::preprocessor {

namespace {

// Appends the lowercase form of `piece` to `sink`'s string.
void lowercase_piece(std::string_view piece, icu::StringByteSink<std::string>& sink) {
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())),
                              sink, nullptr, status);
    // The input is valid UTF-8 by construction; the only failure left is memory.
    if (U_FAILURE(status)) throw std::bad_alloc();
}

// Appends the lowercase form of `text` to `lowered`. ICU takes at most
// 2^31 - 1 bytes at once, so longer texts are cut (is_lowercase_cut).
void lowercase_into(std::string_view text, std::string& lowered) {
    constexpr std::size_t piece_limit = std::size_t{1} << 30;
    icu::StringByteSink<std::string> sink(&lowered);
    while (text.size() > piece_limit) {
        std::size_t cut = piece_limit;
        while (cut < text.size() && !is_lowercase_cut(text[cut])) ++cut;
        if (cut >= std::size_t{INT32_MAX}) throw std::bad_alloc();
        lowercase_piece(text.substr(0, cut), sink);
        text.remove_prefix(cut);
    }
    lowercase_piece(text, sink);
}

// 'A'..'Z' among the eight bytes of `word` become lowercase, the other bytes
// (non-ASCII ones too) stay as they are.
constexpr std::uint64_t lower_ascii_bytes(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t low_bits = word & (0x7F * ones);
    const std::uint64_t from_a = low_bits + (0x80 - 'A') * ones;      // top bit: at least 'A'
    const std::uint64_t past_z = low_bits + (0x80 - 'Z' - 1) * ones;  // top bit: above 'Z'
    const std::uint64_t upper = from_a & ~past_z & ~word & (0x80 * ones);
    return word | (upper >> 2);  // 0x80 >> 2 is the case bit
}

// Bit i set where byte i of the eight loaded into `word` is not ASCII.
constexpr std::uint64_t non_ascii_bits(std::uint64_t word) {
    const std::uint64_t high = word & 0x8080808080808080ULL;
    if constexpr (std::endian::native == std::endian::little) {
        // The multiplication gathers the eight top bits into the top byte.
        return (high * 0x0002040810204081ULL) >> 56;
    } else {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= ((high >> (63 - 8 * i)) & 1) << i;
        return bits;
    }
}

// The ASCII characters that the final-sigma rule looks across. Every other
// ASCII character stops its search: letters are cased, the rest are neither
// cased nor case-ignorable.
constexpr bool is_ascii_case_ignorable(char c) {
    return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`';
}

// Lowercase forms of U+0080..U+07FF, each from ICU on the character alone; a
// size of 0 leaves the character to ICU in its context.
struct TwoByteLower {
    char bytes[3];
    unsigned char size;
};
using TwoByteTable = std::array<TwoByteLower, 0x800 - 0x80>;

const TwoByteTable& two_byte_lower() {
    static const TwoByteTable table = [] {
        TwoByteTable built{};
        std::string lower;
        for (char32_t c = 0x80; c < 0x800; ++c) {
            // Capital sigma's form (final or not) depends on its neighbours;
            // no other character's does in the root locale.
            if (c == U'Σ') continue;
            const char utf8[2] = {static_cast<char>(0xC0 | (c >> 6)),
                                  static_cast<char>(0x80 | (c & 0x3F))};
            lower.clear();
            lowercase_into(std::string_view(utf8, 2), lower);
            if (lower.size() > 3) continue;
            TwoByteLower& entry = built[c - 0x80];
            lower.copy(entry.bytes, lower.size());
            entry.size = static_cast<unsigned char>(lower.size());
        }
        return built;
    }();
    return table;
}

// Lowercases the 64 bytes at `from` into `to` as long as each character's
// form has its length: ASCII and two-byte characters whose form has two
// bytes. Returns the bytes done: 64, or 65 when a two-byte character crosses
// the end, or the offset of the first character left to the caller.
std::size_t lower_block(const char* from, char* to, const TwoByteTable& table) {
    std::uint64_t non_ascii = 0;  // bit i: byte i is not ASCII
    for (std::size_t i = 0; i < 64; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + i, 8);
        const std::uint64_t lowered = lower_ascii_bytes(word);
        std::memcpy(to + i, &lowered, 8);
        non_ascii |= non_ascii_bits(word) << i;
    }
    std::size_t done = 64;
    while (non_ascii != 0) {
        const auto at = static_cast<std::size_t>(std::countr_zero(non_ascii));
        const auto lead = static_cast<unsigned char>(from[at]);
        if (lead >= 0xE0) return at;
        const char32_t c =
            (char32_t{lead & 0x1Fu} << 6) | (static_cast<unsigned char>(from[at + 1]) & 0x3F);
        const TwoByteLower& lower = table[c - 0x80];
        if (lower.size != 2) return at;
        std::memcpy(to + at, lower.bytes, 2);
        non_ascii &= ~(std::uint64_t{3} << at);
        done = at + 2 > done ? at + 2 : done;
    }
    return done;
}

// How the final-sigma rule sees a character: it looks across case-ignorable
// ones (first, for a character that is both) and stops at the others.
enum class SigmaSide : unsigned char { other, cased, ignorable };

// The classes of U+0080..U+07FF, each learnt from ICU on the character
// before a capital sigma: only a cased character makes it final there, a
// case-ignorable one does so only behind a cased letter.
const std::array<SigmaSide, 0x800 - 0x80>& two_byte_sides() {
    static const std::array<SigmaSide, 0x800 - 0x80> table = [] {
        std::array<SigmaSide, 0x800 - 0x80> built{};
        std::string lower;
        // Whether a capital sigma lowercases to final sigma after `before`.
        const auto final_after = [&](std::string before) {
            before += "\u03A3";
            lower.clear();
            lowercase_into(before, lower);
            return lower.ends_with("\u03C2");
        };
        for (char32_t c = 0x80; c < 0x800; ++c) {
            const std::string alone = encode(std::u32string(1, c));
            built[c - 0x80] = final_after(alone)         ? SigmaSide::cased
                              : final_after("A" + alone) ? SigmaSide::ignorable
                                                         : SigmaSide::other;
        }
        return built;
    }();
    return table;
}

// The class of the character at byte `at`; none for one of three or four
// bytes.
std::optional<SigmaSide> sigma_side(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        const char c = static_cast<char>(lead);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return SigmaSide::cased;
        return is_ascii_case_ignorable(c) ? SigmaSide::ignorable : SigmaSide::other;
    }
    if (lead >= 0xE0) return std::nullopt;
    return two_byte_sides()[decode_at(text, at) - 0x80];
}

}  // namespace

bool two_byte_sources_only(char32_t c) {
    // Marked: the two-byte characters that some other character's lowercase
    // form holds while it is not of two bytes or has more characters. Only
    // the characters that lowercasing changes can give another.
    // Ranges of unassigned, private-use and surrogate code points and of
    // letters without case (most of the code space) are passed over.
    using Mixed = std::array<bool, 0x800 - 0x80>;
    static const Mixed mixed = [] {
        Mixed built{};
        u_enumCharTypes(
            [](const void* context, UChar32 start, UChar32 limit, UCharCategory type) -> UBool {
                if (type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE ||
                    type == U_OTHER_LETTER) {
                    return true;
                }
                Mixed& marks = *static_cast<Mixed*>(const_cast<void*>(context));
                std::string lower;
                for (UChar32 x = std::max<UChar32>(start, 0x80); x < limit; ++x) {
                    if (!u_hasBinaryProperty(x, UCHAR_CHANGES_WHEN_LOWERCASED)) continue;
                    const std::string utf8 = encode(std::u32string(1, static_cast<char32_t>(x)));
                    lower.clear();
                    lowercase_into(utf8, lower);
                    const bool alone_of_two = utf8.size() == 2 && char_count(lower) == 1;
                    for (std::size_t at = 0; at < lower.size(); at = next_char(lower, at)) {
                        const char32_t held = decode_at(lower, at);
                        if (held >= 0x80 && held < 0x800 && !alone_of_two) marks[held - 0x80] = true;
                    }
                }
                return true;
            },
            &built);
        return built;
    }();
    return !mixed[c - 0x80];
}

std::optional<bool> final_sigma_at(std::string_view text, std::size_t at) {
    // Whether the first character that is not case-ignorable, going back
    // from `pos` or on from it, is cased (false: none is); none when one of
    // three or four bytes comes first.
    const auto cased_along = [&](std::size_t pos, bool forward) -> std::optional<bool> {
        while (forward ? pos < text.size() : pos > 0) {
            if (!forward) pos = char_before(text, pos);
            const std::optional<SigmaSide> side = sigma_side(text, pos);
            if (!side) return std::nullopt;
            if (*side != SigmaSide::ignorable) return *side == SigmaSide::cased;
            if (forward) pos = next_char(text, pos);
        }
        return false;
    };
    const std::optional<bool> before = cased_along(at, false);
    if (before == false) return false;
    const std::optional<bool> after = cased_along(next_char(text, at), true);
    if (after == true) return false;
    if (!before || !after) return std::nullopt;
    return true;
}

void lowercase(std::string_view text, std::string& lowered) {
    const TwoByteTable& table = two_byte_lower();
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const auto looked_across = [&](std::size_t at) {
        return byte(at) >= 0x80 || is_ascii_case_ignorable(text[at]);
    };
    const std::size_t size = text.size();
    // Written through a pointer with room for a whole block past the end; the
    // text only grows where a character's lowercase form is longer.
    constexpr std::size_t slack = 64;
    lowered.resize(size + slack);
    std::string piece;
    std::size_t out = 0;
    std::size_t at = 0;
    while (at < size) {
        if (lowered.size() < out + (size - at) + slack) {
            lowered.resize(lowered.size() + lowered.size() / 8 + slack);
        }
        if (at + 64 <= size) {
            const std::size_t done = lower_block(text.data() + at, lowered.data() + out, table);
            at += done;
            out += done;
            if (done != 0) continue;
        } else {
            // The last bytes, padded with NULs to a block (the text ends
            // with a whole character, so none crosses into the padding).
            char tail[64] = {};
            std::memcpy(tail, text.data() + at, size - at);
            const std::size_t done = std::min(lower_block(tail, lowered.data() + out, table),
                                              size - at);
            at += done;
            out += done;
            if (done != 0) continue;
        }
        if (byte(at) < 0xE0) {
            const TwoByteLower& lower = table[decode_at(text, at) - 0x80];
            if (lower.size != 0) {
                std::memcpy(lowered.data() + out, lower.bytes, 3);
                out += lower.size;
                at += 2;
                continue;
            }
        }
        // ICU redoes the stretch of characters that the final-sigma rule
        // looks across around this one, with the stopping ASCII character on
        // each side for context; their lowercase forms (one byte each) are
        // left out. What the loop above wrote for the stretch is taken back.
        std::size_t start = at;
        while (start > 0 && looked_across(start - 1)) {
            start = char_before(text, start);
            out -= byte(start) < 0x80 ? 1 : table[decode_at(text, start) - 0x80].size;
        }
        std::size_t end = at;
        while (end < size && looked_across(end)) ++end;
        const std::size_t before = start > 0 ? 1 : 0;
        const std::size_t after = end < size ? 1 : 0;
        piece.clear();
        lowercase_into(text.substr(start - before, end + after - (start - before)), piece);
        const std::size_t kept = piece.size() - before - after;
        if (lowered.size() < out + kept + (size - end) + slack) {
            lowered.resize(out + kept + (size - end) + lowered.size() / 8 + slack);
        }
        piece.copy(lowered.data() + out, kept, before);
        out += kept;
        at = end;
    }
    lowered.resize(out);
}

std::string lowercase(std::string_view text) {
    std::string lowered;
    lowercase(text, lowered);
    return lowered;
}

std::string lowercase_whole(std::string_view text) {
    std::string lowered;
    lowered.reserve(text.size());
    lowercase_into(text, lowered);
    return lowered;
}

}  // namespace spotter::preprocessor
