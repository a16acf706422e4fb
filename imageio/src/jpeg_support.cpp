// jpeg_support.cpp - libjpeg's errors and data-losing warnings end the call
// with a jump back to the codec, carrying libjpeg's message.
#include "jpeg_support.hpp"

#include <jerror.h>

namespace penumbrascope::imageio {
namespace {

JpegErrors &errorsOf(j_common_ptr cinfo) {
    return *reinterpret_cast<JpegErrors *>(cinfo->err);
}

[[noreturn]] void onError(j_common_ptr cinfo) {
    JpegErrors &errors = errorsOf(cinfo);
    (*cinfo->err->format_message)(cinfo, errors.message);
    std::longjmp(errors.jump, 1);
}

// Warnings after which the pixels would be partly made up.
bool losesData(int code) {
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        return true;
    default:
        return false;
    }
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        return; // trace messages
    }
    const int code = cinfo->err->msg_code;
    if (losesData(code)) {
        JpegErrors &errors = errorsOf(cinfo);
        errors.truncated = code == JWRN_JPEG_EOF;
        (*cinfo->err->format_message)(cinfo, errors.message);
        std::longjmp(errors.jump, 1);
    }
}

} // namespace

jpeg_error_mgr *installJpegErrors(JpegErrors &errors) {
    jpeg_error_mgr *manager = jpeg_std_error(&errors.manager);
    manager->error_exit = onError;
    manager->emit_message = onMessage;
    return manager;
}

} // namespace penumbrascope::imageio
