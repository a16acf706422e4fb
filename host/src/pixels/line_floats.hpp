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
// LineFloatSlots are the buffers of one pass's workers, cut from one block
// that the calling thread allocates: each chunk of work takes a free slot
// for its run, so that the workers allocate nothing. A worker's first
// allocation sets up a heap of its own (mapped, unmapped in part, then
// faulted in page by page), and a buffer above the allocator's mapping
// threshold, as the horizontal pass's are on wide layers, was mapped and
// unmapped by each worker before that threshold rose: in a one-off render
// of a 3840x2160 layer the horizontal pass took 1.7-2.5 ms with a buffer
// per chunk and about 1.3 ms with the slots. The block is kept for the next
// pass in the block cache's place for lane buffers (block_cache.hpp).
//
//   LineFloats buf(count); // throws std::bad_alloc when count is too large
//   float *p = buf.get();  // count floats, p on a 64-byte line
//
//   LineFloatSlots slots(threadCount(threads), count); // may throw std::bad_alloc
//   parallelChunks(threads, n, grain, [&](int64_t begin, int64_t end) {
//       const LineFloatSlots::Lease lease(slots); // count floats on a 64-byte line
//       ... lease.get() ...
//   });
#pragma once

#include "block_cache.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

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

class LineFloatSlots {
  public:
    // `slots` buffers of `count` floats each (at least one), every one on a
    // 64-byte line.
    LineFloatSlots(size_t slots, size_t count)
        : slots_(slots > 0 ? slots : 1), stride_(roundToLines(count)),
          storage_(checkedProduct(slots_, stride_) * sizeof(float)) {
        free_.reserve(slots_);
        for (size_t i = slots_; i-- > 0;)
            free_.push_back(storage_.floats() + i * stride_);
    }
    LineFloatSlots(const LineFloatSlots &) = delete;
    LineFloatSlots &operator=(const LineFloatSlots &) = delete;

    // A free slot for as long as it lives, or a buffer of its own when more
    // chunks run at once than there are slots.
    class Lease {
      public:
        explicit Lease(LineFloatSlots &slots) : slots_(slots) {
            {
                std::lock_guard lock(slots_.mutex_);
                if (!slots_.free_.empty()) {
                    data_ = slots_.free_.back();
                    slots_.free_.pop_back();
                }
            }
            if (data_ == nullptr)
                data_ = own_.emplace(slots_.stride_).get();
        }
        ~Lease() {
            if (!own_) {
                std::lock_guard lock(slots_.mutex_);
                slots_.free_.push_back(data_); // capacity reserved: cannot throw
            }
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        float *get() const { return data_; }

      private:
        LineFloatSlots &slots_;
        std::optional<LineFloats> own_;
        float *data_ = nullptr;
    };

  private:
    // One block from the lane buffers' cache, or a new one, given back to
    // that cache when done; 64-byte aligned.
    class Block {
      public:
        explicit Block(size_t bytes) {
            block_ = takeCachedScratch(bytes, bytes_);
            if (block_ == nullptr) {
                bytes_ = bytes;
                block_ = allocateBlock(bytes);
                if (block_ == nullptr)
                    throw std::bad_alloc();
            }
        }
        ~Block() { giveBackScratch(block_, bytes_); }
        Block(const Block &) = delete;
        Block &operator=(const Block &) = delete;
        float *floats() const { return static_cast<float *>(block_); }

      private:
        void *block_ = nullptr;
        size_t bytes_ = 0;
    };

    static constexpr size_t kLineFloats = LineFloats::kLineBytes / sizeof(float);
    static size_t roundToLines(size_t count) {
        if (count > SIZE_MAX - kLineFloats)
            throw std::bad_alloc();
        return (count + kLineFloats - 1) / kLineFloats * kLineFloats;
    }
    // slots * stride floats, in floats; their bytes must fit too.
    static size_t checkedProduct(size_t slots, size_t stride) {
        if (stride > SIZE_MAX / sizeof(float) / slots)
            throw std::bad_alloc();
        return slots * stride;
    }

    size_t slots_;
    size_t stride_;
    Block storage_;
    std::mutex mutex_;
    std::vector<float *> free_;
};

} // namespace penumbrascope::host::pixels
