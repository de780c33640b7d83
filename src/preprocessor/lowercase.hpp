#pragma once

// Full Unicode lowercasing of UTF-8 text: the default mapping of the root
// locale (no language-specific rules), final sigma included; U+0130 becomes
// two characters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace spotter::preprocessor {

// The lowercase form of valid UTF-8 `text`. ASCII and the two-byte characters
// (from a table that ICU fills once) are mapped here; ICU sees only the
// stretches around the other characters, each with the neighbours that the
// final-sigma rule looks at.
std::string lowercase(std::string_view text);

// The same, into `lowered` (its contents replaced, its room reused), which
// must not overlap `text`.
void lowercase(std::string_view text, std::string& lowered);

// True for the ASCII characters that no context rule of lowercasing (final
// sigma) looks across, being neither cased nor case-ignorable, and that a
// text can be cut before: the lowercase forms of the two sides, joined, are
// that of the whole. Spaces, line feeds and digits; other characters may
// qualify but are not needed.
constexpr bool is_lowercase_cut(char c) { return c == ' ' || c == '\n' || (c >= '0' && c <= '9'); }

// Whether the capital sigma at byte `at` of valid UTF-8 `text` lowercases to
// final sigma within the whole of `text`: a cased character comes before it
// and none after it, either way across case-ignorable characters only. None
// when a character of three or four bytes lies on that way (their classes
// are not tabled), which leaves the answer to ICU.
std::optional<bool> final_sigma_at(std::string_view text, std::size_t at);

// Whether every character whose lowercase form holds the two-byte character
// `c` (U+0080..U+07FF) is itself of two bytes and lowercases to `c` alone:
// so é (from é and É), not ω (the ohm sign gives it too) nor U+0307 (U+0130
// gives it after an 'i'). Learnt once from ICU over every code point.
bool two_byte_sources_only(char32_t c);

// The same, computed by ICU over the whole text at once: the plain twin that
// lowercase() is tested against.
std::string lowercase_whole(std::string_view text);

}  // namespace spotter::preprocessor
