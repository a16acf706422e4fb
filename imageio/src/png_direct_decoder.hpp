// png_direct_decoder.hpp - the fast road for the PNGs we meet most: 8-bit RGB
// or RGBA, not interlaced.
//
// The file is walked chunk by chunk in memory, every length and CRC checked,
// the IDAT data inflated in one call into a buffer of the known size, and the
// rows unfiltered. Whatever this road does not handle exactly as libspng would
// (palettes, transparency chunks, other depths and colour types, interlacing)
// and whatever looks wrong (a bad CRC, a short or overlong zlib stream, an
// unknown critical chunk, a bad filter type) is declined rather than
// reported: the caller then decodes the same bytes with libspng, which gives
// the usual result or error. Well-formed ancillary chunks are skipped.
#pragma once

#include "penumbrascope/imageio/image.hpp"
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/pixel_rows.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace penumbrascope::imageio {

// The bytes that hold the signature and the IHDR chunk.
inline constexpr size_t kPngHeadBytes = 33;

// From a file's first kPngHeadBytes bytes: when the direct road may take the
// file, the largest file it is worth reading whole for (a bigger one goes
// to libspng as a stream); nothing when the header rules the road out.
std::optional<uint64_t> directPngFileBound(const uint8_t *head, size_t size, const ReadOptions &options);

// Failed: the file is fine but `allocate` refused (its message in `error`).
enum class DirectDecode { Decoded, Declined, Failed };

// Decodes `data` into the memory `allocate` gives when the direct road takes
// it. `allocate` is called only once the file has been found sound.
DirectDecode decodePngDirect(const uint8_t *data, size_t size, const ReadOptions &options,
                             const PixelAllocator &allocate, std::string &error);

// The same into `image`, which is left empty unless Decoded.
DirectDecode decodePngDirect(const uint8_t *data, size_t size, const ReadOptions &options, Image &image);

} // namespace penumbrascope::imageio
