// transfer_rect.cpp - TransferRect: straight-alpha "over" compositing with opacity.
//
// With the source alpha scaled by the opacity o, s = sa * o (in 1/65025ths),
// the exact result of source over destination is, in 1/(255 * 65025)ths:
//   alpha  An = s * 255 + da * (65025 - s)
//   colour Cn = sc * s * 255 + dc * da * (65025 - s)   (premultiplied)
// so the stored alpha is An / 65025 and the straight colour Cn / An, each
// rounded to nearest (halves up). A transparent source leaves the
// destination as it is; an opaque one replaces it; over a transparent
// destination (da = 0) the colour is the source's own, Cn / An = sc exactly.
// At full opacity the source then replaces the destination too, and runs of
// four pixels that are each of these are found and handled together. The colour quotient
// floor((2 Cn + An) / (2 An)) is estimated with one reciprocal per pixel in
// double precision (off by far less than one) and then made exact with
// integer products.
#include "effect_settings.hpp"
#include "parallel_rows.hpp"
#include "pixel_ops.hpp"
#include "world_access.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace penumbrascope::host::pixels {

namespace {

// floor(numerator / divisor) from an estimate made with the divisor's
// reciprocal: numerator < 2^35 and divisor < 2^26 keep the estimate within
// one of the quotient, and each product below 2^64.
inline uint32_t exactQuotient(uint64_t numerator, uint64_t divisor, double reciprocal) {
    uint64_t q = static_cast<uint64_t>(static_cast<double>(numerator) * reciprocal);
    if ((q + 1) * divisor <= numerator)
        ++q;
    else if (q * divisor > numerator)
        --q;
    return static_cast<uint32_t>(q);
}

inline void over(const Pixel8 &src, uint32_t opacity, Pixel8 &dst) {
    const uint32_t s = uint32_t{src.alpha} * opacity;
    if (s == 0)
        return;
    if (s == 65025u) {
        dst = src;
        return;
    }
    if (dst.alpha == 0) {
        dst = Pixel8{static_cast<uint8_t>((2 * s * 255u + 65025u) / (2 * 65025u)), src.red, src.green,
                     src.blue};
        return;
    }
    const uint64_t keep = uint64_t{dst.alpha} * (65025u - s);
    const uint64_t an = uint64_t{s} * 255u + keep;
    const uint64_t s255 = uint64_t{s} * 255u;
    const double reciprocal = 1.0 / static_cast<double>(2 * an);
    auto channel = [&](uint8_t sc, uint8_t dc) {
        const uint64_t cn = sc * s255 + dc * keep;
        return static_cast<uint8_t>(exactQuotient(2 * cn + an, 2 * an, reciprocal));
    };
    dst.red = channel(src.red, dst.red);
    dst.green = channel(src.green, dst.green);
    dst.blue = channel(src.blue, dst.blue);
    dst.alpha = static_cast<uint8_t>((2 * an + 65025u) / (2 * 65025u));
}

// A row of source pixels over a row of destination pixels; `distinct` when
// the two rows share no pixels, so that four may be read before any is written.
void overRow(const Pixel8 *in, Pixel8 *out, int64_t count, uint32_t opacity, bool distinct) {
    int64_t i = 0;
#if defined(__SSE2__)
    if (opacity == 255 && distinct) {
        const __m128i alphaMask = _mm_set1_epi32(0xff);
        for (; i + 4 <= count; i += 4) {
            const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
            const __m128i alpha = _mm_and_si128(src, alphaMask);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())) == 0xffff)
                continue;
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphaMask)) == 0xffff) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), src);
                continue;
            }
            // Each pixel clear, opaque or over a clear one: the destination
            // where the source is clear, the source elsewhere.
            __m128i *to = reinterpret_cast<__m128i *>(out + i);
            const __m128i dst = _mm_loadu_si128(to);
            const __m128i clear = _mm_cmpeq_epi32(alpha, _mm_setzero_si128());
            const __m128i simple =
                _mm_or_si128(_mm_or_si128(clear, _mm_cmpeq_epi32(alpha, alphaMask)),
                             _mm_cmpeq_epi32(_mm_and_si128(dst, alphaMask), _mm_setzero_si128()));
            if (_mm_movemask_epi8(simple) == 0xffff) {
                _mm_storeu_si128(to, _mm_or_si128(_mm_and_si128(clear, dst), _mm_andnot_si128(clear, src)));
                continue;
            }
            for (int64_t k = i; k < i + 4; ++k)
                over(in[k], opacity, out[k]);
        }
    }
#endif
    for (; i < count; ++i)
        over(in[i], opacity, out[i]);
}

} // namespace

int32_t transferRect(EffectRef effect, int32_t /*quality*/, int32_t /*modeWord*/, int32_t /*field*/,
                     const HostRect *srcRect, const PixelWorld *src, const CompositeMode *mode,
                     const void *mask, int32_t destX, int32_t destY, PixelWorld *dst) {
    if (!usableWorld(src) || !usableWorld(dst) || mode == nullptr)
        return kErrBadArgument;
    if (mode->transferMode != TRANSFER_OVER || mode->colorOnly != 0 || mask != nullptr)
        return kErrBadArgument;

    // Source area clipped to src, its place in dst moved along, then both
    // trimmed to dst.
    const Span asked = srcRect != nullptr ? Span{srcRect->left, srcRect->top, srcRect->right, srcRect->bottom}
                                          : wholeWorld(*src);
    Span from = clipToWorld(srcRect, *src);
    int64_t toX = int64_t{destX} + (from.left - asked.left);
    int64_t toY = int64_t{destY} + (from.top - asked.top);
    const int64_t skipX = std::max<int64_t>(0, -toX);
    const int64_t skipY = std::max<int64_t>(0, -toY);
    from.left += skipX;
    from.top += skipY;
    toX += skipX;
    toY += skipY;
    const int64_t w = std::min(from.width(), int64_t{dst->width} - toX);
    const int64_t h = std::min(from.height(), int64_t{dst->height} - toY);
    if (w <= 0 || h <= 0)
        return ERR_NONE;

    const uint32_t opacity = mode->opacity;
    if (opacity == 0)
        return ERR_NONE;
    const bool distinct = src->data != dst->data;
    parallelChunks(effectThreads(effect), h, rowGrain(w), [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            overRow(rowOf(*src, from.top + r) + from.left, rowOf(*dst, toY + r) + toX, w, opacity, distinct);
        }
    });
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
