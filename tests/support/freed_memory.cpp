#include "support/freed_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace cw::test {

namespace {
thread_local FreedWatch* active = nullptr;

void examine(void* p) {
    FreedWatch* w = active;
    if (!w || !p || (w->block && w->block != p)) return;
    active = nullptr;  // nothing below allocates, but never recurse
    std::size_t n = malloc_usable_size(p);
    ++w->examined;
    if (!w->pattern.empty() && memmem(p, n, w->pattern.data(), w->pattern.size())) ++w->holding;
    active = w;
}
}  // namespace

FreedWatch::FreedWatch(std::string p, const void* only) : pattern(std::move(p)), block(only) { active = this; }
FreedWatch::~FreedWatch() {
    if (active == this) active = nullptr;
}

}  // namespace cw::test

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer owns operator new and delete (a replaced delete would free what its new
// gave); its free hook sees every block before it is released.
extern "C" void __sanitizer_free_hook(const volatile void* p) { cw::test::examine(const_cast<void*>(p)); }
#else
void operator delete(void* p) noexcept {
    cw::test::examine(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    cw::test::examine(p);
    std::free(p);
}
#endif
