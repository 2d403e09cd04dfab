#include "support/refused_threads.h"

#include <pthread.h>

#include <cstdlib>

#include "support/workers.h"

namespace cw::test {
namespace {

// Sets the default stack size of new threads and returns the one it replaces.
std::size_t swap_default_stack(std::size_t size) {
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) std::abort();
    std::size_t old = 0;
    pthread_attr_getstacksize(&attr, &old);
    if (pthread_attr_setstacksize(&attr, size) != 0 || pthread_setattr_default_np(&attr) != 0) std::abort();
    pthread_attr_destroy(&attr);
    return old;
}

}  // namespace

RefusedThreads::RefusedThreads() {
    quiet_workers();
    stack_ = swap_default_stack(std::size_t{1} << 50);
}

RefusedThreads::~RefusedThreads() { swap_default_stack(stack_); }

}  // namespace cw::test
