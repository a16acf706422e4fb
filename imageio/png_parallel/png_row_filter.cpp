// png_row_filter.cpp - the five PNG filter types for 4-byte pixels and the
// minimum-sum-of-absolute-differences choice between them.
//
// The adaptive choice runs in two passes: the first computes every filter's
// cost without storing anything, the second writes the cheapest filter's
// residuals. Both loops read only the raw rows and carry no dependency from
// one byte to the next. Ties go to the lower filter type. The first row of
// an image is filtered against a row of zeros.
//
// The byte loops below are the definition. Where the processor has AVX2,
// rows with a row above take the same two passes 32 bytes at a time:
// residuals in bytes (paeth's distances in 16-bit lanes), each filter's cost
// summed with one sum-of-absolute-differences per vector. They give the same
// bytes and the same choice; the byte loops still do each row's first pixel
// and the bytes after its last whole vector.
#include "png_row_filter.hpp"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace penumbrascope::imageio {
namespace {

constexpr size_t kPixelBytes = 4;

inline int paethPredictor(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int pcSigned = a + b - 2 * c;
    const int pc = pcSigned < 0 ? -pcSigned : pcSigned;
    const int ab = (pa <= pb) ? a : b;
    const int abDistance = (pa <= pb) ? pa : pb;
    return (abDistance <= pc) ? ab : c;
}

// Residual of filter `Type` for byte x with left a, upper b, upper-left c.
template <int Type> inline uint8_t residual(uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
    if constexpr (Type == 1) {
        return static_cast<uint8_t>(x - a);
    } else if constexpr (Type == 2) {
        return static_cast<uint8_t>(x - b);
    } else if constexpr (Type == 3) {
        return static_cast<uint8_t>(x - ((a + b) >> 1));
    } else if constexpr (Type == 4) {
        return static_cast<uint8_t>(x - paethPredictor(a, b, c));
    } else {
        (void)a, (void)b, (void)c;
        return x;
    }
}

// The cost of a residual read as a signed byte: its magnitude.
inline uint32_t cost(uint8_t r) {
    return r < 128 ? r : 256u - r;
}

// Byte access with the zero row above the image and the zero pixel left of it.
template <bool HasPrevious> struct Neighbours {
    const uint8_t *prev;
    const uint8_t *cur;
    uint8_t up(size_t i) const {
        if constexpr (HasPrevious) {
            return prev[i];
        } else {
            (void)i;
            return 0;
        }
    }
    uint8_t upLeft(size_t i) const {
        if constexpr (HasPrevious) {
            return prev[i - kPixelBytes];
        } else {
            (void)i;
            return 0;
        }
    }
};

template <int Type, bool HasPrevious> void writeFiltered(Neighbours<HasPrevious> nb, size_t n, uint8_t *out) {
    const size_t head = std::min(n, kPixelBytes);
    for (size_t i = 0; i < head; ++i) {
        out[i] = residual<Type>(nb.cur[i], 0, nb.up(i), 0);
    }
    for (size_t i = head; i < n; ++i) {
        out[i] = residual<Type>(nb.cur[i], nb.cur[i - kPixelBytes], nb.up(i), nb.upLeft(i));
    }
}

template <bool HasPrevious>
void writeFilteredType(int type, Neighbours<HasPrevious> nb, size_t n, uint8_t *out) {
    switch (type) {
    case 1:
        writeFiltered<1>(nb, n, out);
        break;
    case 2:
        writeFiltered<2>(nb, n, out);
        break;
    case 3:
        writeFiltered<3>(nb, n, out);
        break;
    case 4:
        writeFiltered<4>(nb, n, out);
        break;
    default:
        std::copy(nb.cur, nb.cur + n, out);
        break;
    }
}

template <bool HasPrevious> int chooseAdaptive(Neighbours<HasPrevious> nb, size_t n) {
    std::array<uint64_t, 5> sums{};
    const size_t head = std::min(n, kPixelBytes);
    for (size_t i = 0; i < head; ++i) {
        const uint8_t x = nb.cur[i], b = nb.up(i);
        sums[0] += cost(x);
        sums[1] += cost(x);
        sums[2] += cost(residual<2>(x, 0, b, 0));
        sums[3] += cost(residual<3>(x, 0, b, 0));
        sums[4] += cost(residual<4>(x, 0, b, 0));
    }
    // Blocks short enough that 32-bit sums cannot overflow (65536 * 128).
    constexpr size_t kBlock = size_t{1} << 16;
    for (size_t i = head; i < n;) {
        const size_t stop = std::min(n, i + kBlock);
        uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        for (size_t j = i; j < stop; ++j) {
            const uint8_t x = nb.cur[j], a = nb.cur[j - kPixelBytes], b = nb.up(j), c = nb.upLeft(j);
            s0 += cost(x);
            s1 += cost(residual<1>(x, a, b, c));
            s2 += cost(residual<2>(x, a, b, c));
            s3 += cost(residual<3>(x, a, b, c));
            s4 += cost(residual<4>(x, a, b, c));
        }
        sums[0] += s0;
        sums[1] += s1;
        sums[2] += s2;
        sums[3] += s3;
        sums[4] += s4;
        i = stop;
    }
    int best = 0;
    for (int t = 1; t < 5; ++t) {
        if (sums[t] < sums[best]) {
            best = t;
        }
    }
    return best;
}

template <bool HasPrevious>
uint8_t filterWith(Neighbours<HasPrevious> nb, size_t rowBytes, PngRowFilter filter, uint8_t *out) {
    const int type = filter == PngRowFilter::Adaptive ? chooseAdaptive(nb, rowBytes) : pngFilterType(filter);
    out[0] = static_cast<uint8_t>(type);
    writeFilteredType(type, nb, rowBytes, out + 1);
    return static_cast<uint8_t>(type);
}

#if defined(__x86_64__)
#define PENUMBRASCOPE_AVX2 __attribute__((target("avx2")))

constexpr size_t kVectorBytes = 32;

// The residuals of bytes [i, i + 32), all five kinds at once: x and its
// left (a), upper (b) and upper-left (c) neighbours.
struct Vectors {
    __m256i x, a, b, c;
};

PENUMBRASCOPE_AVX2 inline __m256i loadBytes(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

PENUMBRASCOPE_AVX2 inline Vectors loadVectors(const uint8_t *prev, const uint8_t *cur, size_t i) {
    return {loadBytes(cur + i), loadBytes(cur + i - kPixelBytes), loadBytes(prev + i),
            loadBytes(prev + i - kPixelBytes)};
}

// floor((a + b) / 2): the rounded-up average, less one where a + b is odd.
PENUMBRASCOPE_AVX2 inline __m256i averageOf(__m256i a, __m256i b) {
    const __m256i odd = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), odd);
}

// The paeth predictor of 16 bytes widened to 16-bit lanes.
PENUMBRASCOPE_AVX2 inline __m256i paeth16(__m256i a, __m256i b, __m256i c) {
    const __m256i p = _mm256_sub_epi16(b, c);
    const __m256i q = _mm256_sub_epi16(a, c);
    const __m256i pa = _mm256_abs_epi16(p);
    const __m256i pb = _mm256_abs_epi16(q);
    const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(p, q));
    const __m256i smallest = _mm256_min_epi16(pc, _mm256_min_epi16(pa, pb));
    const __m256i bOrC = _mm256_blendv_epi8(c, b, _mm256_cmpeq_epi16(smallest, pb));
    return _mm256_blendv_epi8(bOrC, a, _mm256_cmpeq_epi16(smallest, pa));
}

PENUMBRASCOPE_AVX2 inline __m256i paethOf(const Vectors &v) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = paeth16(_mm256_unpacklo_epi8(v.a, zero), _mm256_unpacklo_epi8(v.b, zero),
                                _mm256_unpacklo_epi8(v.c, zero));
    const __m256i high = paeth16(_mm256_unpackhi_epi8(v.a, zero), _mm256_unpackhi_epi8(v.b, zero),
                                 _mm256_unpackhi_epi8(v.c, zero));
    return _mm256_packus_epi16(low, high);
}

template <int Type> PENUMBRASCOPE_AVX2 inline __m256i residualVector(const Vectors &v) {
    if constexpr (Type == 1) {
        return _mm256_sub_epi8(v.x, v.a);
    } else if constexpr (Type == 2) {
        return _mm256_sub_epi8(v.x, v.b);
    } else if constexpr (Type == 3) {
        return _mm256_sub_epi8(v.x, averageOf(v.a, v.b));
    } else if constexpr (Type == 4) {
        return _mm256_sub_epi8(v.x, paethOf(v));
    } else {
        return v.x;
    }
}

// Each byte's cost (its magnitude as a signed byte) summed into four 64-bit lanes.
PENUMBRASCOPE_AVX2 inline __m256i addCosts(__m256i sums, __m256i residuals) {
    return _mm256_add_epi64(sums, _mm256_sad_epu8(_mm256_abs_epi8(residuals), _mm256_setzero_si256()));
}

PENUMBRASCOPE_AVX2 inline uint64_t laneTotal(__m256i sums) {
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) + static_cast<uint64_t>(_mm_extract_epi64(half, 1));
}

// The bytes [kPixelBytes, vectorEnd) are whole vectors.
size_t vectorEnd(size_t n) {
    return n < kPixelBytes ? kPixelBytes : kPixelBytes + (n - kPixelBytes) / kVectorBytes * kVectorBytes;
}

PENUMBRASCOPE_AVX2 int chooseAdaptiveAvx2(const uint8_t *prev, const uint8_t *cur, size_t n) {
    const Neighbours<true> nb{prev, cur};
    std::array<uint64_t, 5> sums{};
    const size_t head = std::min(n, kPixelBytes);
    for (size_t i = 0; i < head; ++i) {
        const uint8_t x = cur[i], b = prev[i];
        sums[0] += cost(x);
        sums[1] += cost(x);
        sums[2] += cost(residual<2>(x, 0, b, 0));
        sums[3] += cost(residual<3>(x, 0, b, 0));
        sums[4] += cost(residual<4>(x, 0, b, 0));
    }
    const size_t stop = vectorEnd(n);
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
    for (size_t i = head; i < stop; i += kVectorBytes) {
        const Vectors v = loadVectors(prev, cur, i);
        s0 = addCosts(s0, v.x);
        s1 = addCosts(s1, residualVector<1>(v));
        s2 = addCosts(s2, residualVector<2>(v));
        s3 = addCosts(s3, residualVector<3>(v));
        s4 = addCosts(s4, residualVector<4>(v));
    }
    sums[0] += laneTotal(s0);
    sums[1] += laneTotal(s1);
    sums[2] += laneTotal(s2);
    sums[3] += laneTotal(s3);
    sums[4] += laneTotal(s4);
    for (size_t j = std::max(head, stop); j < n; ++j) {
        const uint8_t x = cur[j], a = cur[j - kPixelBytes], b = nb.up(j), c = nb.upLeft(j);
        sums[0] += cost(x);
        sums[1] += cost(residual<1>(x, a, b, c));
        sums[2] += cost(residual<2>(x, a, b, c));
        sums[3] += cost(residual<3>(x, a, b, c));
        sums[4] += cost(residual<4>(x, a, b, c));
    }
    int best = 0;
    for (int t = 1; t < 5; ++t) {
        if (sums[t] < sums[best]) {
            best = t;
        }
    }
    return best;
}

template <int Type>
PENUMBRASCOPE_AVX2 void writeFilteredAvx2(const uint8_t *prev, const uint8_t *cur, size_t n, uint8_t *out) {
    const size_t head = std::min(n, kPixelBytes);
    for (size_t i = 0; i < head; ++i) {
        out[i] = residual<Type>(cur[i], 0, prev[i], 0);
    }
    const size_t stop = vectorEnd(n);
    for (size_t i = head; i < stop; i += kVectorBytes) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            residualVector<Type>(loadVectors(prev, cur, i)));
    }
    for (size_t i = std::max(head, stop); i < n; ++i) {
        out[i] = residual<Type>(cur[i], cur[i - kPixelBytes], prev[i], prev[i - kPixelBytes]);
    }
}

PENUMBRASCOPE_AVX2 uint8_t filterAvx2(const uint8_t *prev, const uint8_t *cur, size_t n, PngRowFilter filter,
                                      uint8_t *out) {
    const int type =
        filter == PngRowFilter::Adaptive ? chooseAdaptiveAvx2(prev, cur, n) : pngFilterType(filter);
    out[0] = static_cast<uint8_t>(type);
    switch (type) {
    case 1:
        writeFilteredAvx2<1>(prev, cur, n, out + 1);
        break;
    case 2:
        writeFilteredAvx2<2>(prev, cur, n, out + 1);
        break;
    case 3:
        writeFilteredAvx2<3>(prev, cur, n, out + 1);
        break;
    case 4:
        writeFilteredAvx2<4>(prev, cur, n, out + 1);
        break;
    default:
        std::copy(cur, cur + n, out + 1);
        break;
    }
    return static_cast<uint8_t>(type);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

} // namespace

uint8_t filterPngRowPortable(const uint8_t *previous, const uint8_t *current, size_t rowBytes,
                             PngRowFilter filter, uint8_t *out) {
    if (previous == nullptr) {
        return filterWith(Neighbours<false>{nullptr, current}, rowBytes, filter, out);
    }
    return filterWith(Neighbours<true>{previous, current}, rowBytes, filter, out);
}

uint8_t filterPngRow(const uint8_t *previous, const uint8_t *current, size_t rowBytes, PngRowFilter filter,
                     uint8_t *out) {
#if defined(__x86_64__)
    if (previous != nullptr && kHasAvx2) {
        return filterAvx2(previous, current, rowBytes, filter, out);
    }
#endif
    return filterPngRowPortable(previous, current, rowBytes, filter, out);
}

} // namespace penumbrascope::imageio
