// tiff_fuzz.cpp - fuzz target: bytes straight into the TIFF reader, checked
// against libtiff's own RGBA reader.
//
// The seeds are the layouts the reader decodes itself (strips and tiles,
// separate planes, every colour kind and depth, associated, straight and
// unmarked alpha, all eight orientations, several pages) and files it must
// refuse (a huge size over a few bytes, floating-point samples). A decoded
// image must be consistent and decode again to the same pixels. Where
// libtiff's RGBA reader takes the same file without alpha in orientations 1
// to 4, every pixel must agree with it to within one level (it truncates 16
// bits where we round).
#include "codecs.hpp"
#include "tiff_layout.hpp"
#include "tiff_memory_stream.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace penumbrascope::imageio;

constexpr uint64_t kMaxPixels = 512u * 512u;

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "tiff_fuzz: %s\n", what);
        std::abort();
    }
}

bool close(uint8_t a, uint8_t b) {
    return a + 1 >= b && b + 1 >= a;
}

// libtiff's RGBA reader on the same bytes, for the layouts where its result
// is the shown image and carries no premultiplied alpha.
void compareWithRgbaReader(const uint8_t *data, size_t size, const Image &image) {
    TiffMessages messages;
    TiffOptionsPtr options(makeTiffOpenOptions(messages, kMaxPixels * 8 + (16u << 20)));
    TiffMemoryStream stream;
    stream.data = data;
    stream.size = size;
    TiffPtr tif(openTiffMemory(stream, "r", options.get()));
    if (!tif) {
        return;
    }
    const TiffLayout l = readTiffLayout(tif.get());
    // Without a Photometric tag the colour kind is a guess, which libtiff's
    // codecs and its RGBA reader do not all make alike.
    uint16_t photometric = 0;
    const bool comparable = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) &&
                            l.alpha == TiffAlpha::None && l.colour != TiffColour::Cmyk &&
                            l.colour != TiffColour::Other && !l.transposed() &&
                            l.width == uint32_t(image.width) && l.height == uint32_t(image.height);
    char message[1024] = {};
    if (!comparable || !TIFFRGBAImageOK(tif.get(), message)) {
        return;
    }
    std::vector<uint32_t> raster(size_t{l.width} * l.height);
    if (!TIFFReadRGBAImageOriented(tif.get(), l.width, l.height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        return;
    }
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint8_t *ours = &image.rgba[i * 4];
        const uint32_t p = raster[i];
        require(close(ours[0], uint8_t(TIFFGetR(p))) && close(ours[1], uint8_t(TIFFGetG(p))) &&
                    close(ours[2], uint8_t(TIFFGetB(p))) && ours[3] == TIFFGetA(p),
                "a pixel differs from libtiff's RGBA reader");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ReadOptions options;
    options.maxPixels = kMaxPixels;
    ReadResult result;
    std::string error;
    if (!readTiffMemory(data, size, options, nullptr, result, error)) {
        require(!error.empty(), "a refused image without a message");
        return 0;
    }
    const Image &image = result.image;
    require(image.width > 0 && image.height > 0, "a decoded image without pixels");
    require(uint64_t(image.width) * uint64_t(image.height) <= kMaxPixels, "the pixel limit was not kept");
    require(image.rgba.size() == size_t(image.width) * size_t(image.height) * 4,
            "the pixel bytes do not match the size");
    require(result.pages >= 1, "no page counted");
    ReadResult again;
    require(readTiffMemory(data, size, options, nullptr, again, error) && again.image.rgba == image.rgba,
            "the same bytes decode to other pixels");
    compareWithRgbaReader(data, size, image);
    return 0;
}
