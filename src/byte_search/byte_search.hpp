#pragma once

// Substring search over bytes, for keys searched in UTF-8 texts: a valid
// UTF-8 key can only match a valid UTF-8 text at character boundaries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace spotter::byte_search {

// Byte offset of the first occurrence of `key` in `text` at or after `from`,
// or std::string_view::npos. Requires a non-empty key.
std::size_t find(std::string_view text, std::string_view key, std::size_t from);

// Every occurrence of every key in `text`, overlapping ones included, in
// ascending order of position (keys in their order where several start at
// one position), found in one pass, with the character position of each
// (`text` being UTF-8; `ascii` says that it is all ASCII, so that positions
// are byte offsets). Requires non-empty keys.
struct Hit {
    std::size_t at;
    std::size_t key;       // index into keys
    std::uint64_t index;   // characters before byte `at`
};
std::vector<Hit> find_all(std::string_view text, const std::vector<std::string>& keys,
                          bool ascii);

}  // namespace spotter::byte_search
