// byte_sink.hpp - where an encoder's bytes go as it makes them.
//
// Encoders hand their output on piece by piece instead of building the whole
// file in memory, so a file sink writes it out as it comes and the encoded
// image is never held twice. Pieces are mostly appended in order; a TIFF's
// header is filled in at the start once the rest is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace penumbrascope::imageio {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Writes `size` bytes at `offset`, growing the output as needed (a gap
    // reads as zeros). False on failure; the sink keeps its own account of
    // why.
    virtual bool writeAt(uint64_t offset, const uint8_t *data, size_t size) = 0;
};

// Collects the bytes in a vector.
class VectorSink final : public ByteSink {
  public:
    explicit VectorSink(std::vector<uint8_t> &out) : out_(out) {}
    bool writeAt(uint64_t offset, const uint8_t *data, size_t size) override;

  private:
    std::vector<uint8_t> &out_;
};

} // namespace penumbrascope::imageio
