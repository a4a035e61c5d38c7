#include "core/runtime/frame_cache.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace tavrel::core::runtime {

namespace {

constexpr std::size_t grain = 64;
constexpr std::size_t sizes = largest_kept_frame / grain;

// The size class of a frame of `size` bytes (class c holds frames of (c + 1) * grain bytes), or
// `sizes` when it is not kept.
std::size_t size_class(std::size_t size) {
    return size == 0 ? 0 : size > largest_kept_frame ? sizes : (size - 1) / grain;
}

struct Lists {
    struct Free {
        Free* next;
    };
    std::array<Free*, sizes> heads{};
    std::array<std::uint32_t, sizes> counts{};
    std::size_t total = 0;
    ~Lists();
};

// Set once the thread's lists are gone: a frame freed after them (a thread's last destructors)
// goes back to malloc.
thread_local bool lists_gone = false;
thread_local Lists lists;

Lists::~Lists() {
    lists_gone = true;
    for (auto*& head : heads)
        while (head) std::free(std::exchange(head, head->next));
}

}  // namespace

void* take_frame(std::size_t size) {
    const auto c = size_class(size);
    if (c == sizes) {
        if (void* p = std::malloc(size)) return p;
        throw std::bad_alloc();
    }
    if (!lists_gone)
        if (auto* head = lists.heads[c]) {
            lists.heads[c] = head->next;
            --lists.counts[c];
            --lists.total;
            return head;
        }
    // Made at the whole size of its class, so that any frame of the class can reuse it.
    if (void* p = std::malloc((c + 1) * grain)) return p;
    throw std::bad_alloc();
}

void give_frame(void* frame, std::size_t size) noexcept {
    const auto c = size_class(size);
    if (c == sizes || lists_gone || lists.counts[c] >= frames_kept_per_size) {
        std::free(frame);
        return;
    }
    auto* f = static_cast<Lists::Free*>(frame);
    f->next = lists.heads[c];
    lists.heads[c] = f;
    ++lists.counts[c];
    ++lists.total;
}

std::size_t frames_kept_here() noexcept { return lists_gone ? 0 : lists.total; }

}  // namespace tavrel::core::runtime
