// jpeg_support.hpp - libjpeg's error handling for the JPEG reader and writer,
// and the headers that tell their APP1 markers apart.
//
// libjpeg reports a fatal error by calling error_exit, which must not return;
// here it jumps back to the setjmp in the codec function that called libjpeg.
// Those functions create no object with a destructor between their setjmp
// and their last libjpeg call, so the jump skips only libjpeg's own frames.
#pragma once

#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <csetjmp>
#include <string>

namespace penumbrascope::imageio {

// An APP1 marker holds EXIF after "Exif\0\0", XMP after this namespace and
// its NUL.
constexpr char kExifHeader[] = "Exif\0"; // and a second NUL: 6 bytes
constexpr size_t kExifHeaderSize = 6;
constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpHeaderSize = sizeof kXmpHeader;

struct JpegErrors {
    jpeg_error_mgr manager{}; // first, so that libjpeg's pointer to it is one to this
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    // Set when a warning means that pixels were lost (the data ran out or is
    // corrupt); the decoder then stops with that message.
    bool truncated = false;
};

// Installs the handlers in `errors` and returns its manager for cinfo.err.
jpeg_error_mgr *installJpegErrors(JpegErrors &errors);

} // namespace penumbrascope::imageio
