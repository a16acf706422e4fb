// jpeg_reader.cpp - JPEG decoding with libjpeg-turbo.
//
// The header is read first and the size checked against the pixel limit
// before any pixel memory is allocated; a Huffman-coded file too short to
// hold that many blocks is refused then too. libjpeg's whole-image
// buffers (progressive files) are capped by the same limit, and so is the
// number of scans. Grey and colour files are decoded straight into RGBA;
// CMYK and YCCK ones are turned into RGB by the plain formula, since no
// colour transform is made. A truncated or corrupt file is an error, not an
// image with made-up parts. ICC profiles (APP2), EXIF and XMP (APP1),
// comments and the JFIF density are read into the metadata.
#include "codecs.hpp"
#include "jpeg_support.hpp"
#include "metadata_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace penumbrascope::imageio {
namespace {

// More scans than any encoder makes; a file with thousands of tiny scans
// would otherwise take minutes.
constexpr int kMaxScans = 500;

struct JpegDecoder {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors;
    jpeg_progress_mgr progress{};
    bool created = false;
    JOCTET *icc = nullptr;
    unsigned int iccSize = 0;

    JpegDecoder() = default;
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;
    ~JpegDecoder() {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
        std::free(icc);
    }
};

void limitScans(j_common_ptr cinfo) {
    const auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto *errors = reinterpret_cast<JpegErrors *>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxScans);
        std::longjmp(errors->jump, 1);
    }
}

// libjpeg's whole-image buffers: at most two bytes per sample of four
// components at the largest size allowed, plus room for tables.
long memoryCap(const ReadOptions &options) {
    const uint64_t limit = std::min<uint64_t>(options.maxPixels, uint64_t{1} << 40);
    return static_cast<long>(std::min<uint64_t>(limit * 8 + (64u << 20), std::numeric_limits<long>::max()));
}

bool readHeader(JpegDecoder &d, const uint8_t *data, size_t size, long cap) {
    if (setjmp(d.errors.jump)) {
        return false;
    }
    d.cinfo.err = installJpegErrors(d.errors);
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.mem->max_memory_to_use = cap;
    d.progress.progress_monitor = limitScans;
    d.cinfo.progress = &d.progress;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xffff); // EXIF, XMP
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xffff); // ICC profile chunks
    jpeg_save_markers(&d.cinfo, JPEG_COM, 0xffff);
    jpeg_read_header(&d.cinfo, TRUE);
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_read_icc_profile(&d.cinfo, &d.icc, &d.iccSize);
    jpeg_calc_output_dimensions(&d.cinfo);
    return true;
}

// Adobe's encoders store CMYK inverted (255 is no ink); others store ink.
void cmykToRgba(const uint8_t *cmyk, uint8_t *rgba, size_t width, bool inverted) {
    for (size_t x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
            rgba[c] = static_cast<uint8_t>((v * k + 127) / 255);
        }
        rgba[3] = 255;
    }
}

// Decodes every row into `rgba` (width * 4 bytes a row); CMYK rows pass
// through `cmykRow` (one row) first.
bool decodePixels(JpegDecoder &d, uint8_t *rgba, uint8_t *cmykRow) {
    if (setjmp(d.errors.jump)) {
        return false;
    }
    jpeg_start_decompress(&d.cinfo);
    const size_t rowBytes = size_t{d.cinfo.output_width} * 4;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        uint8_t *row = rgba + size_t{d.cinfo.output_scanline} * rowBytes;
        JSAMPROW target = cmykRow ? cmykRow : row;
        if (jpeg_read_scanlines(&d.cinfo, &target, 1) != 1) {
            d.errors.truncated = true;
            return false;
        }
        if (cmykRow) {
            cmykToRgba(cmykRow, row, d.cinfo.output_width, d.cinfo.saw_Adobe_marker);
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

std::string decodeError(const JpegErrors &errors) {
    if (errors.truncated) {
        return "truncated JPEG file";
    }
    const std::string message = errors.message;
    if (message.rfind("Unsupported", 0) == 0 || message.rfind("Requested features", 0) == 0) {
        return "unsupported JPEG file (" + message + ")";
    }
    return "corrupt JPEG file (" + message + ")";
}

// A lower bound on the entropy-coded bytes of a Huffman-coded image, from
// its MCU count (every component has at least one block per MCU, and every
// Huffman code is at least one bit). Sequential: each block of each
// component takes a DC code and an end-of-block code. Progressive: the
// first DC scan of a component takes a DC code for each of its blocks; the
// AC scans may be as short as one code for a whole run of blocks.
// Arithmetic-coded files can be denser still, so they have no such bound.
uint64_t minimumCodedBytes(const jpeg_decompress_struct &cinfo) {
    if (cinfo.arith_code || cinfo.max_h_samp_factor <= 0 || cinfo.max_v_samp_factor <= 0) {
        return 0;
    }
    const uint64_t mcuWidth = uint64_t{8} * static_cast<uint64_t>(cinfo.max_h_samp_factor);
    const uint64_t mcuHeight = uint64_t{8} * static_cast<uint64_t>(cinfo.max_v_samp_factor);
    const uint64_t mcus =
        ((cinfo.image_width + mcuWidth - 1) / mcuWidth) * ((cinfo.image_height + mcuHeight - 1) / mcuHeight);
    if (cinfo.progressive_mode) {
        return mcus / 8;
    }
    return mcus * static_cast<uint64_t>(cinfo.num_components) / 4;
}

void readMarkers(const JpegDecoder &d, Metadata &metadata) {
    if (d.icc && d.iccSize > 0) {
        metadata.iccProfile.assign(d.icc, d.icc + d.iccSize);
    }
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
        const uint8_t *data = m->data;
        const size_t size = m->data_length;
        if (m->marker == JPEG_APP0 + 1 && size > kExifHeaderSize &&
            std::memcmp(data, kExifHeader, kExifHeaderSize) == 0 && metadata.exif.empty()) {
            metadata.exif.assign(data + kExifHeaderSize, data + size);
        } else if (m->marker == JPEG_APP0 + 1 && size > kXmpHeaderSize &&
                   std::memcmp(data, kXmpHeader, kXmpHeaderSize) == 0 && metadata.xmp.empty()) {
            metadata.xmp.assign(reinterpret_cast<const char *>(data) + kXmpHeaderSize, size - kXmpHeaderSize);
        } else if (m->marker == JPEG_COM && size > 0) {
            metadata.text.push_back(
                {"Comment", std::string(reinterpret_cast<const char *>(data), size), "", ""});
        }
    }
    const jpeg_decompress_struct &c = d.cinfo;
    if (c.saw_JFIF_marker && c.X_density > 0 && c.Y_density > 0 && c.density_unit <= 2) {
        // A unit-less 1:1 density is the JFIF default and says nothing.
        if (c.density_unit != 0 || c.X_density != c.Y_density) {
            const Resolution::Unit unit = c.density_unit == 1   ? Resolution::Unit::Inch
                                          : c.density_unit == 2 ? Resolution::Unit::Centimetre
                                                                : Resolution::Unit::None;
            metadata.resolution = Resolution{unit, double(c.X_density), double(c.Y_density)};
        }
    }
}

bool readFileHeader(JpegDecoder &d, std::FILE *file) {
    if (setjmp(d.errors.jump)) {
        return false;
    }
    d.cinfo.err = installJpegErrors(d.errors);
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_stdio_src(&d.cinfo, file);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

} // namespace

bool readJpegHeader(std::FILE *file, uint32_t &width, uint32_t &height, int &orientation,
                    std::string &error) {
    JpegDecoder d;
    if (!readFileHeader(d, file)) {
        error = decodeError(d.errors);
        return false;
    }
    width = d.cinfo.image_width;
    height = d.cinfo.image_height;
    Metadata metadata;
    readMarkers(d, metadata);
    orientation = exifOrientation(metadata.exif);
    return true;
}

bool readJpeg(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
              std::string &error) {
    JpegDecoder d;
    if (!readHeader(d, data, size, memoryCap(options))) {
        error = decodeError(d.errors);
        return false;
    }
    const uint32_t width = d.cinfo.output_width, height = d.cinfo.output_height;
    if (!checkImageSize(width, height, options, error)) {
        return false;
    }
    if (size < minimumCodedBytes(d.cinfo)) {
        error = "truncated JPEG file (too little data for " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels)";
        return false;
    }
    const bool cmyk = d.cinfo.out_color_space == JCS_CMYK;
    Image &image = result.image;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.rgba.resize(size_t{width} * height * 4);
    std::vector<uint8_t> cmykRow(cmyk ? size_t{width} * 4 : 0);
    // The saved markers live in libjpeg's image pool, which finishing the
    // decompression frees.
    readMarkers(d, result.metadata);
    if (!decodePixels(d, image.rgba.data(), cmyk ? cmykRow.data() : nullptr)) {
        error = decodeError(d.errors);
        return false;
    }
    if (cmyk) {
        result.notes.push_back(std::string(d.cinfo.jpeg_color_space == JCS_YCCK ? "YCCK" : "CMYK") +
                               " converted to RGB by formula, without a colour transform");
    }
    return true;
}

} // namespace penumbrascope::imageio
