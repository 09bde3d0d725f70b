/*
 * Replaces the global operator new and delete so that each allocation bumps an atomic counter,
 * which allocations() reads.
 */
#include "allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> count{0};
}  // namespace

long quorvax::test::allocations() { return count.load(); }

void* operator new(std::size_t size) {
    ++count;
    // A zero-byte request still asks malloc for one byte, so the call yields a real pointer that
    // delete can free.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
