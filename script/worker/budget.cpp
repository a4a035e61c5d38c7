// The worker's malloc budget. The data segment cap (RLIMIT_DATA) is the hard limit, but an
// allocation that fails against it inside the engine's collector ends the process. So malloc
// itself refuses, a good way below that cap, while a script runs: the engine then reports a
// plain "out of memory" that the run turns into its message, and the worker lives on.
// These definitions replace the C library's for the whole worker program (and only for it).
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "script/worker/budget.hpp"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

std::atomic<std::int64_t> in_use{0};
std::atomic<std::int64_t> ceiling{INT64_MAX};

bool refuse(std::size_t more) {
    return in_use.load(std::memory_order_relaxed) + static_cast<std::int64_t>(more) >
           ceiling.load(std::memory_order_relaxed);
}
void* counted(void* p) {
    if (p) in_use.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

}  // namespace

namespace tavrel::script::worker {

void limit_allocations(std::uint64_t more) { ceiling.store(in_use.load() + static_cast<std::int64_t>(more)); }
void lift_allocation_limit() { ceiling.store(INT64_MAX); }

}  // namespace tavrel::script::worker

extern "C" {

void* malloc(std::size_t n) {
    if (refuse(n)) {
        errno = ENOMEM;
        return nullptr;
    }
    return counted(__libc_malloc(n));
}

void* calloc(std::size_t n, std::size_t size) {
    if (size && n > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    if (refuse(n * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return counted(__libc_calloc(n, size));
}

void* realloc(void* p, std::size_t n) {
    const std::size_t old = p ? ::malloc_usable_size(p) : 0;
    if (n > old && refuse(n - old)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* q = __libc_realloc(p, n);
    if (q) {
        in_use.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(q)) - static_cast<std::int64_t>(old),
                         std::memory_order_relaxed);
    } else if (n == 0 && p) {
        in_use.fetch_sub(static_cast<std::int64_t>(old), std::memory_order_relaxed);
    }
    return q;
}

void free(void* p) {
    if (!p) return;
    in_use.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(p)), std::memory_order_relaxed);
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t n) {
    if (refuse(n)) {
        errno = ENOMEM;
        return nullptr;
    }
    return counted(__libc_memalign(alignment, n));
}

void* aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    void* p = memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
