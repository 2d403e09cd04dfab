#include "support/freed_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace cw::test {

namespace {
thread_local FreedWatch* active = nullptr;
thread_local AllocWatch* counting = nullptr;
}  // namespace

void examine(void* p) {
    if (counting && p) ++counting->releases;
    FreedWatch* w = active;
    if (!w || !p || (w->block && w->block != p)) return;
    active = nullptr;  // nothing below allocates, but never recurse
    std::size_t n = malloc_usable_size(p);
    ++w->examined;
    if (!w->pattern.empty() && memmem(p, n, w->pattern.data(), w->pattern.size())) ++w->holding;
    active = w;
}

void count_allocation(std::size_t n) {
    if (AllocWatch* w = counting) {
        ++w->allocations;
        if (n > w->largest) w->largest = n;
    }
}

void* allocate(std::size_t n) {
    count_allocation(n);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

FreedWatch::FreedWatch(std::string p, const void* only) : pattern(std::move(p)), block(only) { active = this; }
FreedWatch::~FreedWatch() {
    if (active == this) active = nullptr;
}

AllocWatch::AllocWatch() { counting = this; }
AllocWatch::~AllocWatch() {
    if (counting == this) counting = nullptr;
}

}  // namespace cw::test

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer owns operator new and delete (a replaced delete would free what its new
// gave); its hooks see every block as it is handed out and before it is released.
extern "C" void __sanitizer_malloc_hook(const volatile void*, std::size_t n) { cw::test::count_allocation(n); }
extern "C" void __sanitizer_free_hook(const volatile void* p) { cw::test::examine(const_cast<void*>(p)); }
#else
// Every block released in the program, by C libraries (libcurl) as well as by operator delete,
// is looked at first; the C library's own free then releases it.
extern "C" void __libc_free(void*);
extern "C" void free(void* p) {
    cw::test::examine(p);
    __libc_free(p);
}

void* operator new(std::size_t n) { return cw::test::allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return cw::test::allocate(n);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
