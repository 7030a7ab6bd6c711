// The library's large blocks of memory: planes and scratch, kept for reuse.
//
// Fresh memory costs more here than the work done in it: every 4 KiB page
// faults in on first touch (tens of microseconds each in a virtual machine),
// and the C library hands blocks of more than 128 KiB back to the system on
// free (mapped ones at once, heap ones when the heap's top is trimmed), so
// a routine run again faults them in again. So blocks of 128 KiB or more
// are mapped on their own (2 MiB aligned, with huge pages asked for on
// their whole 2 MiB stretches, which fault in at a fraction of the cost of
// 512 small ones) and, once freed, kept for the next call that fits them,
// up to kKeptBytes in all, the oldest given back first.
//
// Scratch blocks hold what a routine needs only while it runs (the
// resampler's intermediate planes); they are not zero-filled. Zeroed blocks
// are for planes, which a reader may fill only in part; a kept block given
// out again is cleared first.
//
// Every block starts on 64 bytes. Thread rules: any function, any thread.
// Failure: null results; nothing throws. Under AddressSanitizer blocks come
// from the heap and kept ones are poisoned, so reads past a block's end and
// uses after its release are still caught.
#pragma once

#include <cstdint>

constexpr uint64_t kKeptBytes = uint64_t(64) << 20;

// A scratch block of at least `bytes`, its contents undefined.
void *allocScratchBlock(uint64_t bytes);
// A block of `bytes` zero bytes.
void *allocZeroedBlock(uint64_t bytes);
// Releases a block of either kind (null does nothing).
void freeKeptBlock(void *block);
// The bytes of freed blocks kept for reuse now.
uint64_t keptBytes();

// One scratch block owned for a scope.
class DScratchBlock {
public:
    DScratchBlock() = default;
    explicit DScratchBlock(uint64_t bytes) : m_data(allocScratchBlock(bytes)) {}
    ~DScratchBlock() { freeKeptBlock(m_data); }
    DScratchBlock(DScratchBlock &&other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }
    DScratchBlock &operator=(DScratchBlock &&other) noexcept
    {
        if (this != &other) {
            freeKeptBlock(m_data);
            m_data = other.m_data;
            other.m_data = nullptr;
        }
        return *this;
    }
    DScratchBlock(const DScratchBlock &) = delete;
    DScratchBlock &operator=(const DScratchBlock &) = delete;

    template <typename T = void>
    T *data() const
    {
        return static_cast<T *>(m_data);
    }
    explicit operator bool() const { return m_data != nullptr; }

private:
    void *m_data = nullptr;
};
