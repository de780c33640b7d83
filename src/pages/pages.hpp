#pragma once

// Memory mapped straight from the system for a search's large working
// buffers, so that what a buffer held leaves the process's resident memory
// as soon as it is done with, instead of staying behind in the allocator's
// heap while the results are built.

#include <cstddef>
#include <utility>

namespace spotter::pages {

// `bytes` of zeroed memory in a mapping of its own; throws std::bad_alloc
// where the system has none to give.
void* map(std::size_t bytes);

// Unmaps what map() gave for `bytes`.
void unmap(void* at, std::size_t bytes);

// Hands the whole pages within the `bytes` from `from` back to the system;
// they stay usable and read as zeros.
void release(void* from, std::size_t bytes);

// `size` items of a trivial type in a mapping of their own, zeroed, and
// handed back to the system when the block goes.
template <typename T>
class Block {
public:
    explicit Block(std::size_t size)
        : items_(static_cast<T*>(map(size * sizeof(T)))), size_(size) {}
    ~Block() {
        if (items_ != nullptr) unmap(items_, size_ * sizeof(T));
    }
    Block(Block&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), size_(other.size_) {}
    Block& operator=(Block&&) = delete;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    T* get() const { return items_; }

private:
    T* items_;
    std::size_t size_;
};

}  // namespace spotter::pages
