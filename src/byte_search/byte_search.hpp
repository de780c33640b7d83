#pragma once

// Substring search over bytes, for keys searched in UTF-8 texts: a valid
// UTF-8 key can only match a valid UTF-8 text at character boundaries.

#include <cstddef>
#include <string_view>

namespace spotter::byte_search {

// Byte offset of the first occurrence of `key` in `text` at or after `from`,
// or std::string_view::npos. Requires a non-empty key.
std::size_t find(std::string_view text, std::string_view key, std::size_t from);

}  // namespace spotter::byte_search
