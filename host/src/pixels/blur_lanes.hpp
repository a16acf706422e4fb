// blur_lanes.hpp - pixels to the blur's float lanes and back.
//
// The alpha-only blur carries each pixel's alpha as one float; the
// all-channel blur carries alpha and alpha x colour as four, and divides back
// at the end, so colour under a zero result alpha becomes 0. Results are
// rounded to the nearest level in 0..255.
#pragma once

#include "host_interface.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace penumbrascope::host::pixels {

// Groups of floats that the compiler keeps in vector registers on any
// target; each operation acts on every lane alone, with the same IEEE
// result as scalar code (nothing is contracted or reordered). lanesAt views
// the floats at p as one group (no alignment needed).
typedef float Floats4 __attribute__((vector_size(16), aligned(4), may_alias));
typedef float Floats16 __attribute__((vector_size(64), aligned(4), may_alias));

template <class V> inline V &lanesAt(float *p) {
    return *reinterpret_cast<V *>(p);
}

template <class V> inline const V &lanesAt(const float *p) {
    return *reinterpret_cast<const V *>(p);
}

// Rounded to the nearest level in 0..255 (NaN, which never arises, gives 0).
// Written as plain selects so that loops of it become vector min/max.
inline uint8_t toByte(float v) {
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return static_cast<uint8_t>(static_cast<int>(v + 0.5f));
}

// Premultiplied lanes back to a straight pixel: alpha is toByte(lane 0);
// each colour is toByte(lane x (1 / lane 0)), and 0 where alpha is 0. In
// vector registers all four lanes take these steps at once (a zero alpha
// lane makes the colours infinite or NaN, which the zero alpha then clears).
inline void storeAll(const float *lane, Pixel8 &p) {
#if defined(__SSE2__)
    const __m128 v = _mm_loadu_ps(lane);
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_shuffle_ps(v, v, 0));
    const __m128 scaled = _mm_move_ss(_mm_mul_ps(v, inv), v);
    const __m128 clamped = _mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i ints = _mm_cvttps_epi32(_mm_add_ps(clamped, _mm_set1_ps(0.5f)));
    const __m128i words = _mm_packs_epi32(ints, ints);
    int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    if ((word & 0xff) == 0)
        word = 0;
    std::memcpy(&p, &word, 4);
#else
    const uint8_t alpha = toByte(lane[0]);
    p.alpha = alpha;
    if (alpha == 0) {
        p.red = p.green = p.blue = 0;
        return;
    }
    const float inv = 1.0f / lane[0];
    p.red = toByte(lane[1] * inv);
    p.green = toByte(lane[2] * inv);
    p.blue = toByte(lane[3] * inv);
#endif
}

// A pixel as alpha and alpha x colour: the products of two small integers,
// exact in single precision.
inline void loadAll(const Pixel8 &p, float *lane) {
#if defined(__SSE2__)
    int32_t word;
    std::memcpy(&word, &p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128 channels =
        _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero));
    const __m128 alpha = _mm_shuffle_ps(channels, channels, 0);
    _mm_storeu_ps(lane, _mm_mul_ps(channels, _mm_move_ss(alpha, _mm_set1_ps(1.0f))));
#else
    const float a = p.alpha;
    lane[0] = a;
    lane[1] = a * p.red;
    lane[2] = a * p.green;
    lane[3] = a * p.blue;
#endif
}

#if defined(__SSE2__)
// The alpha of the four pixels at px as floats, and four floats back into
// the alpha bytes of the four pixels at px (their colour bytes kept).
inline __m128 alpha4(const Pixel8 *px) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
    return _mm_cvtepi32_ps(_mm_and_si128(words, _mm_set1_epi32(0xff)));
}

inline void storeAlpha4(__m128 v, Pixel8 *px) {
    // toByte, four lanes at a time.
    const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i bytes = _mm_cvttps_epi32(_mm_add_ps(clamped, _mm_set1_ps(0.5f)));
    __m128i *at = reinterpret_cast<__m128i *>(px);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), _mm_set1_epi32(~0xff)), bytes));
}
#endif

// The alpha of `count` pixels as floats, and back into the pixels' alpha
// bytes (the colour bytes kept), four pixels at a time in vector registers
// where they are available; the vector steps are those of toByte.
inline void loadAlpha(const Pixel8 *px, long count, float *lanes) {
    long x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= count; x += 4)
        _mm_storeu_ps(lanes + x, alpha4(px + x));
#endif
    for (; x < count; ++x)
        lanes[x] = static_cast<float>(px[x].alpha);
}

inline void storeAlpha(const float *lanes, long count, Pixel8 *px) {
    long x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= count; x += 4)
        storeAlpha4(_mm_loadu_ps(lanes + x), px + x);
#endif
    for (; x < count; ++x)
        px[x].alpha = toByte(lanes[x]);
}

} // namespace penumbrascope::host::pixels
