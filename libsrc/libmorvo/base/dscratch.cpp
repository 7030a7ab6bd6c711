#include "dscratch.h"

#include "dthreadpool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#include <sys/mman.h>
#include <unistd.h>
#if defined(MADV_HUGEPAGE)
#define MORVO_HUGE_PAGES 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr uint64_t kHugePage = uint64_t(2) << 20;
#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23; // Linux 5.14; older kernels refuse it, which is harmless
#endif
// Blocks from this size on are mapped on their own and kept when freed.
constexpr uint64_t kKeptFromBytes = uint64_t(128) << 10;
// Blocks from this size on are faulted in by the pool's workers together:
// the kernel clears every page it maps, and for a page of hundreds of
// megabytes that alone took longer than decoding it on every processor.
constexpr uint64_t kPopulateTogetherBytes = uint64_t(32) << 20;

// What precedes every block's first byte.
struct BlockHeader {
    void *memory; // the mapping, or the heap allocation
    size_t memoryBytes;
    uint64_t capacity; // usable bytes from the block's start
    bool mapped;
};
constexpr size_t kHeaderBytes = 64;
static_assert(sizeof(BlockHeader) <= kHeaderBytes);

BlockHeader *headerOf(void *block)
{
    return reinterpret_cast<BlockHeader *>(static_cast<uint8_t *>(block) - kHeaderBytes);
}

#if defined(__SANITIZE_ADDRESS__)
void poison(void *at, uint64_t bytes)
{
    __asan_poison_memory_region(at, bytes);
}
void unpoison(void *at, uint64_t bytes)
{
    __asan_unpoison_memory_region(at, bytes);
}
#else
void poison(void *, uint64_t) {}
void unpoison(void *, uint64_t) {}
#endif

#if defined(MORVO_HUGE_PAGES)
// Faults in [data, data + length) ahead of its first write; a large block
// in stretches of whole huge pages on several threads.
void populate(uintptr_t data, uint64_t length)
{
    DThreadPool &pool = DThreadPool::shared();
    if (length < kPopulateTogetherBytes || pool.parallelism() < 2) {
        madvise(reinterpret_cast<void *>(data), static_cast<size_t>(length), kPopulateWrite);
        return;
    }
    const uint64_t stretches = (length + kHugePage - 1) / kHugePage;
    pool.forRanges(static_cast<size_t>(stretches), 8, [&](size_t begin, size_t end) {
        const uint64_t from = begin * kHugePage, to = std::min<uint64_t>(length, end * kHugePage);
        madvise(reinterpret_cast<void *>(data + from), static_cast<size_t>(to - from), kPopulateWrite);
    });
}
#endif

// Fresh zeroed memory whose samples start on a 2 MiB boundary, the header
// at the end of the small page before them. With wholeHugePages the length
// is rounded up to whole huge pages; otherwise the tail past the last whole
// one stays in small pages, so the block's memory stays its size.
void *mapBlock(uint64_t bytes, bool wholeHugePages)
{
#if defined(MORVO_HUGE_PAGES)
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t length =
        wholeHugePages ? (bytes + kHugePage - 1) & ~(kHugePage - 1) : (bytes + page - 1) & ~(page - 1);
    const size_t reserved = static_cast<size_t>(page + length + kHugePage);
    void *reservation = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reservation == MAP_FAILED)
        return nullptr;
    // Keep the header page and the aligned length; give back the rest.
    const uintptr_t start = reinterpret_cast<uintptr_t>(reservation);
    const uintptr_t data = (start + page + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t head = data - page;
    if (head > start)
        munmap(reservation, head - start);
    const uintptr_t end = start + reserved, kept = data + length;
    if (end > kept)
        munmap(reinterpret_cast<void *>(kept), end - kept);
    // Advice only: small pages still work where huge ones cannot be had.
    madvise(reinterpret_cast<void *>(data), static_cast<size_t>(length & ~(kHugePage - 1)), MADV_HUGEPAGE);
    // Blocks are written whole: one call faults them in instead of a trap
    // into the kernel for every page (dear in a virtual machine).
    populate(data, length);
    auto *header = reinterpret_cast<BlockHeader *>(data - kHeaderBytes);
    *header = {reinterpret_cast<void *>(head), static_cast<size_t>(page + length), length, true};
    return reinterpret_cast<void *>(data);
#else
    (void)bytes;
    (void)wholeHugePages;
    return nullptr;
#endif
}

void *heapBlock(uint64_t bytes, bool zeroed)
{
    constexpr size_t kAlignment = 64;
    const size_t total = static_cast<size_t>(bytes) + kHeaderBytes + kAlignment;
    void *memory = zeroed ? std::calloc(total, 1) : std::malloc(total);
    if (!memory)
        return nullptr;
    const uintptr_t data =
        (reinterpret_cast<uintptr_t>(memory) + kHeaderBytes + kAlignment - 1) & ~uintptr_t(kAlignment - 1);
    auto *header = reinterpret_cast<BlockHeader *>(data - kHeaderBytes);
    *header = {memory, total, bytes, false};
    const uintptr_t end = reinterpret_cast<uintptr_t>(memory) + total;
    poison(reinterpret_cast<void *>(data + bytes), end - (data + bytes));
    return reinterpret_cast<void *>(data);
}

void releaseBlock(void *block)
{
    BlockHeader *header = headerOf(block);
    if (header->mapped) {
#if defined(MORVO_HUGE_PAGES)
        munmap(header->memory, header->memoryBytes);
#endif
        return;
    }
    void *memory = header->memory;
    unpoison(memory, header->memoryBytes);
    std::free(memory);
}

// Whether a fresh block of `bytes` takes whole huge pages: only where
// rounding up costs little, so a block's memory stays near its size.
bool planeInWholeHugePages(uint64_t bytes)
{
    const uint64_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    return rounded - bytes <= bytes / 16;
}

// The freed blocks kept for reuse, oldest first. Never destroyed: blocks
// may still come back from the destructors of other static objects at exit.
struct Cache {
    std::mutex mutex;
    std::vector<void *> blocks;
    uint64_t bytes = 0;
};

Cache &cache()
{
    static Cache *kept = new Cache;
    return *kept;
}

// Takes the smallest kept block that holds `bytes` and leaves unused no more
// than `slack` of them; null when none does.
void *takeKept(uint64_t bytes, uint64_t slack)
{
    Cache &c = cache();
    std::lock_guard lock(c.mutex);
    size_t best = c.blocks.size();
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        const uint64_t capacity = headerOf(c.blocks[i])->capacity;
        if (capacity >= bytes && capacity - bytes <= slack &&
            (best == c.blocks.size() || capacity < headerOf(c.blocks[best])->capacity))
            best = i;
    }
    if (best == c.blocks.size())
        return nullptr;
    void *block = c.blocks[best];
    c.blocks.erase(c.blocks.begin() + static_cast<std::ptrdiff_t>(best));
    c.bytes -= headerOf(block)->capacity;
    return block;
}

} // namespace

void *allocScratchBlock(uint64_t bytes)
{
    if (bytes > std::numeric_limits<size_t>::max() / 4)
        return nullptr;
    if (bytes == 0)
        bytes = 1;
    if (bytes < kKeptFromBytes)
        return heapBlock(bytes, false);
    if (void *block = takeKept(bytes, bytes)) {
        unpoison(block, bytes);
        return block;
    }
    if (void *block = mapBlock(bytes, planeInWholeHugePages(bytes)))
        return block;
    return heapBlock(bytes, false);
}

void *allocZeroedBlock(uint64_t bytes)
{
    if (bytes > std::numeric_limits<size_t>::max() / 4)
        return nullptr;
    if (bytes == 0)
        bytes = 1;
    if (bytes < kKeptFromBytes)
        return heapBlock(bytes, true);
    if (void *block = takeKept(bytes, bytes / 8)) {
        unpoison(block, bytes);
        return std::memset(block, 0, static_cast<size_t>(bytes));
    }
    // Fresh anonymous memory is zero.
    if (void *block = mapBlock(bytes, planeInWholeHugePages(bytes)))
        return block;
    return heapBlock(bytes, true);
}

void freeKeptBlock(void *block)
{
    if (!block)
        return;
    const uint64_t capacity = headerOf(block)->capacity;
    if (capacity < kKeptFromBytes || capacity > kKeptBytes) {
        releaseBlock(block);
        return;
    }
    poison(block, capacity);
    Cache &c = cache();
    std::vector<void *> dropped;
    {
        std::lock_guard lock(c.mutex);
        c.blocks.push_back(block);
        c.bytes += capacity;
        size_t n = 0;
        while (c.bytes > kKeptBytes) {
            c.bytes -= headerOf(c.blocks[n])->capacity;
            dropped.push_back(c.blocks[n++]);
        }
        c.blocks.erase(c.blocks.begin(), c.blocks.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (void *old : dropped)
        releaseBlock(old);
}

uint64_t keptBytes()
{
    Cache &c = cache();
    std::lock_guard lock(c.mutex);
    return c.bytes;
}
