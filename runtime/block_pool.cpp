#include "runtime/block_pool.hpp"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace zel::block_pool {

#if defined(ZEL_SANITIZE) || defined(ZEL_MEMCHECK)

void* take(std::size_t bytes) {
    return ::operator new(bytes);
}
void give(void* block, std::size_t) noexcept {
    ::operator delete(block);
}

#else

namespace {
constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr std::size_t region_size = 2 * huge_page;
constexpr std::size_t grain = 64;                         // block sizes are rounded to this
constexpr std::size_t largest = std::size_t(64) << 10;    // larger blocks: plain heap blocks

struct free_block {
    free_block* next;
};
free_block* lists[largest / grain + 1]; // by size / grain
char* bump = nullptr;                   // the unused end of the last region
std::size_t left = 0;

std::size_t rounded(std::size_t bytes) {
    return (bytes + grain - 1) & ~(grain - 1);
}

// The first region is small and of plain pages, which a script that compiles little touches
// only as far as it uses them; the next ones are aligned to huge pages, the slack on either side
// given back at once.
constexpr std::size_t first_region_size = std::size_t(1) << 20;
bool first_made = false;

void new_region() {
    if (!first_made) {
        void* p = mmap(nullptr, first_region_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        first_made = true;
        bump = static_cast<char*>(p);
        left = first_region_size;
        return;
    }
    void* p = mmap(nullptr, region_size + huge_page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(p);
    auto aligned = (start + huge_page - 1) & ~std::uintptr_t(huge_page - 1);
    if (aligned > start) munmap(p, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + region_size), huge_page - (aligned - start));
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), region_size, MADV_HUGEPAGE);
#endif
    bump = reinterpret_cast<char*>(aligned);
    left = region_size;
}
} // namespace

void* take(std::size_t bytes) {
    std::size_t size = rounded(bytes ? bytes : 1);
    if (size > largest) return ::operator new(bytes);
    free_block*& list = lists[size / grain];
    if (free_block* b = list) {
        list = b->next;
        return b;
    }
    if (left < size) new_region(); // the rest of the last region is left unused
    void* b = bump;
    bump += size;
    left -= size;
    return b;
}

void give(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    std::size_t size = rounded(bytes ? bytes : 1);
    if (size > largest) return ::operator delete(block);
    auto* b = static_cast<free_block*>(block);
    b->next = lists[size / grain];
    lists[size / grain] = b;
}

#endif

} // namespace zel::block_pool
