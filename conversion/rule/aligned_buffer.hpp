#pragma once
// Heap memory at a chosen alignment, for the scan's blocks.

#include <cstddef>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace blevox {

// Heap memory at a chosen alignment, freed with the object. The C library
// call for it differs between systems (Windows has no aligned_alloc).
class AlignedBuffer {
public:
    AlignedBuffer(std::size_t alignment, std::size_t size)
    {
#ifdef _WIN32
        data_ = static_cast<unsigned char*>(::_aligned_malloc(size, alignment));
#else
        data_ = static_cast<unsigned char*>(std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment));
#endif
        if (!data_) throw std::bad_alloc();
    }
    ~AlignedBuffer()
    {
#ifdef _WIN32
        ::_aligned_free(data_);
#else
        std::free(data_);
#endif
    }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    unsigned char* data() { return data_; }

private:
    unsigned char* data_;
};

}  // namespace blevox
