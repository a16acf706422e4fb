// line_floats.hpp - a buffer of floats that starts on a 64-byte line, for the
// blur passes' lanes.
//
// The buffer comes from the ordinary allocator with one line to spare and its
// start rounded up to the line, rather than from the aligned operator new.
// glibc serves an aligned request by cutting a small lead-in off a larger
// chunk, and that lead-in goes to the thread's cache of small chunks, where
// it does not merge again: the buffer a worker frees after one chunk of rows
// is then too small for its next request, and the heap grew by a buffer per
// chunk until that cache was full, some eight buffers per thread (on a 4K
// layer with 15 threads, about 13 MB more peak memory). A plain request of
// the same size each time reuses the freed one.
//
//   LineFloats buf(count); // throws std::bad_alloc when count is too large
//   float *p = buf.get();  // count floats, p on a 64-byte line
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace penumbrascope::host::pixels {

class LineFloats {
  public:
    static constexpr size_t kLineBytes = 64;

    explicit LineFloats(size_t count) {
        constexpr size_t spare = kLineBytes / sizeof(float) - 1;
        if (count > SIZE_MAX / sizeof(float) - spare)
            throw std::bad_alloc();
        storage_.reset(new float[count + spare]);
        void *start = storage_.get();
        size_t space = (count + spare) * sizeof(float);
        data_ = static_cast<float *>(std::align(kLineBytes, count * sizeof(float), start, space));
    }

    float *get() const { return data_; }

  private:
    std::unique_ptr<float[]> storage_;
    float *data_ = nullptr;
};

} // namespace penumbrascope::host::pixels
