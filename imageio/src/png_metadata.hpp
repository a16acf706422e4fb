// png_metadata.hpp - PNG's metadata chunks: read with libspng after the
// image is decoded, and made into chunks for either PNG encoder.
#pragma once

#include "penumbrascope/imageio/metadata.hpp"

#include <spng.h>

#include <string>
#include <vector>

namespace penumbrascope::imageio {

// Fills `metadata` from the chunks libspng has read: iCCP, sRGB, gAMA, cHRM,
// pHYs, eXIf, tEXt, zTXt and iTXt (the XMP packet from its iTXt).
void readPngMetadata(spng_ctx *ctx, Metadata &metadata);

// Whether a metadata chunk (text, eXIf, ...) follows the image data: from
// the chunk headers alone, without checking CRCs. False for bytes that are
// not a well-formed chunk sequence, which the decoders then judge.
bool pngMetadataAfterImageData(const uint8_t *data, size_t size);

// readPngMetadata for the chunks in front of the image data of a PNG in
// memory, without decoding the image. Damage there costs only the metadata.
void readPngMetadataBeforeImageData(const uint8_t *data, size_t size, Metadata &metadata);

struct PngMetadataChunk {
    char type[4];
    std::vector<uint8_t> data;
};

// The chunks that carry `metadata`, in the order they go after IHDR. Text
// whose keyword PNG cannot hold is named in `notes`.
std::vector<PngMetadataChunk> pngMetadataChunks(const Metadata &metadata, std::vector<std::string> &notes);

// The chunks as complete bytes (length, type, data, CRC), for the parallel
// encoder.
std::vector<uint8_t> serialisedChunks(const std::vector<PngMetadataChunk> &chunks);

} // namespace penumbrascope::imageio
