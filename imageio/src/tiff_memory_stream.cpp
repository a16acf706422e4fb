// tiff_memory_stream.cpp - the libtiff client procedures over memory.
#include "tiff_memory_stream.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace penumbrascope::imageio {
namespace {

int collectError(TIFF *, void *user, const char *, const char *format, va_list args) {
    auto *messages = static_cast<TiffMessages *>(user);
    if (messages->firstError.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->firstError = text;
    }
    return 1; // handled: nothing is printed
}

int dropWarning(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

tmsize_t readProc(thandle_t handle, void *buffer, tmsize_t size) {
    auto *s = static_cast<TiffMemoryStream *>(handle);
    const uint8_t *data = s->out ? s->out->data() : s->data;
    const uint64_t total = s->out ? s->out->size() : s->size;
    if (!data || size < 0 || s->position >= total) {
        return 0;
    }
    const uint64_t left = total - s->position;
    const uint64_t n = static_cast<uint64_t>(size) < left ? static_cast<uint64_t>(size) : left;
    std::memcpy(buffer, data + s->position, n);
    s->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeProc(thandle_t handle, void *buffer, tmsize_t size) {
    auto *s = static_cast<TiffMemoryStream *>(handle);
    if (!s->out || size < 0) {
        return -1;
    }
    const uint64_t end = s->position + static_cast<uint64_t>(size);
    if (end > s->out->max_size()) {
        return -1;
    }
    // Bytes that overwrite what is there are copied; the rest is appended,
    // so the vector's new bytes are not zeroed first only to be overwritten.
    std::vector<uint8_t> &out = *s->out;
    if (s->position > out.size()) {
        out.resize(s->position);
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    const size_t overwrite = static_cast<size_t>(std::min<uint64_t>(size, out.size() - s->position));
    if (overwrite > 0) {
        std::memcpy(out.data() + s->position, bytes, overwrite);
    }
    out.insert(out.end(), bytes + overwrite, bytes + size);
    s->position = end;
    return size;
}

uint64_t streamSize(const TiffMemoryStream &s) {
    return s.out ? s.out->size() : s.size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto *s = static_cast<TiffMemoryStream *>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = s->position;
    } else if (whence == SEEK_END) {
        base = streamSize(*s);
    }
    // libtiff passes negative relative offsets as wrapped unsigned values.
    const uint64_t target = base + offset;
    if (s->out == nullptr && target > s->size) {
        return static_cast<toff_t>(-1);
    }
    if (target > (uint64_t{1} << 40)) { // far beyond any image we write
        return static_cast<toff_t>(-1);
    }
    s->position = target;
    return target;
}

int closeProc(thandle_t) {
    return 0;
}

toff_t sizeProc(thandle_t handle) {
    return streamSize(*static_cast<TiffMemoryStream *>(handle));
}

int mapProc(thandle_t, void **, toff_t *) {
    return 0;
}
void unmapProc(thandle_t, void *, toff_t) {}

} // namespace

TIFFOpenOptions *makeTiffOpenOptions(TiffMessages &messages, uint64_t maxAlloc) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) {
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, collectError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, nullptr);
    const uint64_t cap = static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max());
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(maxAlloc < cap ? maxAlloc : cap));
    return options;
}

TIFF *openTiffMemory(TiffMemoryStream &stream, const char *mode, TIFFOpenOptions *options) {
    return TIFFClientOpenExt("memory", mode, &stream, readProc, writeProc, seekProc, closeProc, sizeProc,
                             mapProc, unmapProc, options);
}

} // namespace penumbrascope::imageio
