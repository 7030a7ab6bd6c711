// Owned scratch memory: KelBuffer holds bytes, DTypedBuffer the same block
// sized in elements. Never copied.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

class KelBuffer {
public:
    explicit KelBuffer(unsigned bytes = 0) { KelBuffer::allocate(bytes); }
    KelBuffer(unsigned bytes, uint8_t fillByte)
    {
        KelBuffer::allocate(bytes);
        KelBuffer::fill(fillByte);
    }
    KelBuffer(const KelBuffer &) = delete;
    KelBuffer &operator=(const KelBuffer &) = delete;
    virtual ~KelBuffer() { release(); }

    // Same size keeps the bytes; otherwise the old block goes. False when
    // the memory cannot be had (the buffer is then empty).
    virtual bool allocate(unsigned bytes)
    {
        if (bytes == size)
            return true;
        release();
        if (bytes == 0)
            return true;
        data = new (std::nothrow) uint8_t[bytes];
        if (!data)
            return false;
        size = bytes;
        return true;
    }

    virtual void fill(uint8_t byteValue)
    {
        if (data)
            std::memset(data, byteValue, size);
    }

    uint8_t *data = nullptr;
    unsigned size = 0; // bytes

private:
    void release()
    {
        delete[] data;
        data = nullptr;
        size = 0;
    }
};

template <typename T>
class DTypedBuffer : public KelBuffer {
public:
    explicit DTypedBuffer(unsigned elements = 0) : KelBuffer(bytesFor(elements)) {}

    bool allocate(unsigned elements) override
    {
        const unsigned bytes = bytesFor(elements);
        if (bytes == 0 && elements != 0) {
            KelBuffer::allocate(0);
            return false;
        }
        return KelBuffer::allocate(bytes);
    }

    T *elements() { return reinterpret_cast<T *>(data); }
    const T *elements() const { return reinterpret_cast<const T *>(data); }

private:
    // An element count whose bytes do not fit the byte counter yields an
    // empty buffer rather than a wrapped, too small one.
    static unsigned bytesFor(unsigned elements)
    {
        const uint64_t bytes = static_cast<uint64_t>(elements) * sizeof(T);
        return bytes > 0xFFFFFFFFu ? 0 : static_cast<unsigned>(bytes);
    }
};
