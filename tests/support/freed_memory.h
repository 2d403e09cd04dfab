// Looks into heap blocks as they are released, to tell whether a secret was wiped first,
// and counts a thread's allocations. The test program replaces the global operator new and
// delete and puts its own free before the C library's (in the sanitizer build it uses the
// allocation hooks instead); the watches are per thread.
#pragma once

#include <cstddef>
#include <string>

namespace cw::test {

struct FreedWatch {
    std::string pattern;      // the bytes to look for
    const void* block = nullptr;  // when set, only this block is examined
    int examined = 0;         // blocks looked at
    int holding = 0;          // blocks that still held the pattern when released

    FreedWatch(std::string p, const void* only = nullptr);
    ~FreedWatch();
    FreedWatch(const FreedWatch&) = delete;
    FreedWatch& operator=(const FreedWatch&) = delete;
};

// Counts the heap blocks the calling thread allocates and releases while it lives, and the
// largest block asked for. The test program replaces the global operator new for it.
struct AllocWatch {
    int allocations = 0;
    int releases = 0;
    std::size_t largest = 0;

    AllocWatch();
    ~AllocWatch();
    AllocWatch(const AllocWatch&) = delete;
    AllocWatch& operator=(const AllocWatch&) = delete;
};

}  // namespace cw::test
