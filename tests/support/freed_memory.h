// Looks into heap blocks as they are released, to tell whether a secret was wiped first.
// The test program replaces the global operator delete (in the sanitizer build it uses
// the free hook instead); the watch is per thread.
#pragma once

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

}  // namespace cw::test
