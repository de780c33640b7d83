/*
 * Thin wrappers over anonymous private mappings: map() gets zero-filled read-write pages or throws
 * std::bad_alloc, unmap() returns them, and release() drops only the whole pages inside a range.
 */
#include "pages/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace spotter::pages {

void* map(std::size_t bytes) {
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    return at;
}

void unmap(void* at, std::size_t bytes) { munmap(at, bytes); }

void release(void* from, std::size_t bytes) {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(from);
    // The start is rounded up and the end down, so partial pages at either edge, which may hold
    // other data, are kept; e.g. with 4096-byte pages, from 100 for 9000 bytes gives 4096 to 8192.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + bytes) / page * page;
    if (first < end) {
        madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    }
}

}  // namespace spotter::pages
