// While one lives, the system refuses every new thread of this process that takes the default
// attributes, as it does when threads or memory run out: the default stack asked for is larger
// than any address space. The named workers of earlier tests are let end first, so that only
// the starts a test makes meet the refusal.
#pragma once

#include <cstddef>

namespace cw::test {

class RefusedThreads {
public:
    RefusedThreads();
    ~RefusedThreads();
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

private:
    std::size_t stack_ = 0;
};

}  // namespace cw::test
