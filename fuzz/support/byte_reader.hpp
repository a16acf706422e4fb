// byte_reader.hpp - takes typed values from the front of a fuzz input.
//
// Reading past the end gives zeros, so every input decodes to something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace penumbrascope::fuzzing {

class ByteReader {
  public:
    ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    template <class T> T take() {
        T value{};
        size_t n = std::min(sizeof value, size_ - pos_);
        if (n > 0)
            std::memcpy(&value, data_ + pos_, n);
        pos_ += n;
        return value;
    }
    uint8_t byte() { return take<uint8_t>(); }
    // The rest of the input.
    std::string_view rest() {
        std::string_view r(reinterpret_cast<const char *>(data_ + pos_), size_ - pos_);
        pos_ = size_;
        return r;
    }
    size_t remaining() const { return size_ - pos_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace penumbrascope::fuzzing
