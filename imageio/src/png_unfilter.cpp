// png_unfilter.cpp - PNG row unfiltering.
//
// Up and none are plain loops over bytes. Sub, average and paeth carry a
// dependency from each pixel to the next; for 4-byte pixels they work one
// whole pixel per step in SSE2 registers (16-bit lanes for paeth's
// distances), which is several times faster than byte by byte. Everything
// else takes the byte loops, which are the definition the vector forms must
// match. Every loop works on a range of bytes [begin, end) of the row, the
// bytes before `begin` in the output being final already.
#include "png_unfilter.hpp"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace penumbrascope::imageio {
namespace {

uint8_t paethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) {
        return static_cast<uint8_t>(a);
    }
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Bytes of the pixel to the left: zero left of the row's start.
inline int leftOf(const uint8_t *row, size_t i, size_t bpp) {
    return i >= bpp ? row[i - bpp] : 0;
}

void unfilterSub(const uint8_t *f, size_t begin, size_t end, size_t bpp, uint8_t *out) {
    for (size_t i = begin; i < end; ++i) {
        out[i] = static_cast<uint8_t>(f[i] + leftOf(out, i, bpp));
    }
}

void unfilterUp(const uint8_t *__restrict f, const uint8_t *__restrict up, size_t begin, size_t end,
                uint8_t *__restrict out) {
    for (size_t i = begin; i < end; ++i) {
        out[i] = static_cast<uint8_t>(f[i] + up[i]);
    }
}

void unfilterAverage(const uint8_t *f, const uint8_t *up, size_t begin, size_t end, size_t bpp,
                     uint8_t *out) {
    for (size_t i = begin; i < end; ++i) {
        out[i] = static_cast<uint8_t>(f[i] + ((leftOf(out, i, bpp) + up[i]) >> 1));
    }
}

void unfilterPaeth(const uint8_t *f, const uint8_t *up, size_t begin, size_t end, size_t bpp, uint8_t *out) {
    for (size_t i = begin; i < end; ++i) {
        out[i] = static_cast<uint8_t>(f[i] + paethPredictor(leftOf(out, i, bpp), up[i], leftOf(up, i, bpp)));
    }
}

#if defined(__SSE2__)

__m128i load4(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

void store4(uint8_t *p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// The pixel left of byte `i` of `row`, or zero at the row's start.
__m128i pixelLeftOf(const uint8_t *row, size_t i) {
    return i >= 4 ? load4(row + i - 4) : _mm_setzero_si128();
}

void unfilterSub4(const uint8_t *f, size_t begin, size_t end, uint8_t *out) {
    __m128i left = pixelLeftOf(out, begin);
    for (size_t i = begin; i < end; i += 4) {
        left = _mm_add_epi8(load4(f + i), left);
        store4(out + i, left);
    }
}

void unfilterAverage4(const uint8_t *f, const uint8_t *up, size_t begin, size_t end, uint8_t *out) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = pixelLeftOf(out, begin);
    for (size_t i = begin; i < end; i += 4) {
        const __m128i b = load4(up + i);
        // avg_epu8 rounds up; the filter's floor((a + b) / 2) is one less
        // where a + b is odd.
        const __m128i average =
            _mm_sub_epi8(_mm_avg_epu8(left, b), _mm_and_si128(_mm_xor_si128(left, b), one));
        left = _mm_add_epi8(load4(f + i), average);
        store4(out + i, left);
    }
}

__m128i abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

__m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

void unfilterPaeth4(const uint8_t *f, const uint8_t *up, size_t begin, size_t end, uint8_t *out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = _mm_unpacklo_epi8(pixelLeftOf(out, begin), zero); // left
    __m128i c = _mm_unpacklo_epi8(pixelLeftOf(up, begin), zero);  // upper left
    for (size_t i = begin; i < end; i += 4) {
        const __m128i b = _mm_unpacklo_epi8(load4(up + i), zero);
        const __m128i p = _mm_sub_epi16(b, c); // pa = |b - c|
        const __m128i q = _mm_sub_epi16(a, c); // pb = |a - c|
        const __m128i pa = abs16(p);
        const __m128i pb = abs16(q);
        const __m128i pc = abs16(_mm_add_epi16(p, q)); // |a + b - 2c|
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i predicted =
            select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
        const __m128i value = _mm_add_epi8(load4(f + i), _mm_packus_epi16(predicted, zero));
        store4(out + i, value);
        a = _mm_unpacklo_epi8(value, zero);
        c = b;
    }
}

#endif

// Bytes [begin, end) of a row of `bpp`-byte pixels.
bool unfilterBytes(uint8_t type, const uint8_t *f, const uint8_t *up, size_t begin, size_t end, size_t bpp,
                   uint8_t *out) {
#if defined(__SSE2__)
    const bool wholePixels = bpp == 4 && begin % 4 == 0 && end % 4 == 0;
#endif
    switch (type) {
    case 0:
        std::memcpy(out + begin, f + begin, end - begin);
        return true;
    case 1:
#if defined(__SSE2__)
        if (wholePixels) {
            unfilterSub4(f, begin, end, out);
            return true;
        }
#endif
        unfilterSub(f, begin, end, bpp, out);
        return true;
    case 2:
        unfilterUp(f, up, begin, end, out);
        return true;
    case 3:
#if defined(__SSE2__)
        if (wholePixels) {
            unfilterAverage4(f, up, begin, end, out);
            return true;
        }
#endif
        unfilterAverage(f, up, begin, end, bpp, out);
        return true;
    case 4:
#if defined(__SSE2__)
        if (wholePixels) {
            unfilterPaeth4(f, up, begin, end, out);
            return true;
        }
#endif
        unfilterPaeth(f, up, begin, end, bpp, out);
        return true;
    default:
        return false;
    }
}

} // namespace

bool unfilterPngRow(uint8_t type, const uint8_t *filtered, const uint8_t *previous, size_t rowBytes,
                    size_t pixelBytes, uint8_t *out) {
    return unfilterBytes(type, filtered, previous, 0, rowBytes, pixelBytes, out);
}

bool unfilterPngPixels(uint8_t type, const uint8_t *filtered, const uint8_t *previous, size_t first,
                       size_t end, uint8_t *out) {
    return unfilterBytes(type, filtered, previous, first * 4, end * 4, 4, out);
}

} // namespace penumbrascope::imageio
