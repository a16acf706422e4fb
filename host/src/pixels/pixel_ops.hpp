// pixel_ops.hpp - the host's pixel services, as plain functions.
//
// The first nine functions have exactly the C signatures of the operations in
// host_interface.h, so the host's operation tables point straight at them. The
// rest are host-side helpers for turning caller images into worlds and back,
// and for proxy renders.
//
// Shared conventions
// - Codes: 0 success; ERR_OUT_OF_MEMORY (4) when a world cannot be made
//   (too large, overflowing, over the effect's cap, or no memory);
//   kErrBadArgument for a null or malformed record or an unsupported mode.
//   Nothing here throws or prints.
// - Worlds: a world is usable when width and height are >= 0, rowBytes >=
//   width * 4 and data is non-null whenever it has pixels. Every service
//   checks this for each world it touches and fails with kErrBadArgument
//   otherwise. An empty world (width or height 0) is valid and has no pixels.
// - Regions: HostRect is left/top inclusive, right/bottom exclusive; a null
//   rectangle means the whole world. Every rectangle is clipped to the worlds
//   it refers to, so no service reads or writes outside a world; an empty or
//   inverted rectangle does nothing and succeeds.
// - Effects: an EffectRef may be null. Then the defaults of HostEffect apply
//   (its world cap, all cores, no progress) and no worlds are counted.
// - Threads: services that run in parallel (iteratePixels, blurPass, the
//   conversions, the downscale) use HostEffect::threads workers (0 = all
//   cores) in a tbb::task_arena of that size. Their results are bit-identical
//   for any thread count. All services may be called from several threads at
//   once on different worlds.
// - Pixels are Pixel8 (alpha, red, green, blue) with straight alpha. Where a
//   service filters (sampler, blur, downscale) it works on premultiplied
//   values, so colour under zero alpha never leaks into the result.
#pragma once

#include "host_interface.h"

#include <cstddef>
#include <cstdint>

namespace penumbrascope::host::pixels {

// A null or malformed record, or a mode the host does not offer.
inline constexpr int32_t kErrBadArgument = 517;

// Radii above this many pixels are treated as this radius by blurPass.
inline constexpr double kMaxBlurRadius = 16384.0;

// ---- Operations of HostUtilityOps ------------------------------------------

// Sets `rect` (clipped; null = whole world) to `color`, or to transparent
// black (all four bytes 0) when `color` is null.
int32_t fillWorld(EffectRef effect, const Pixel8 *color, const HostRect *rect, PixelWorld *world);

// Copies the pixels of `srcRect` in `src` unchanged into `dstRect` in `dst`
// (null = whole world). The areas are aligned at their top-left corners; when
// their sizes differ, the common part is copied (no scaling). Clipping to
// either world moves both areas together, so each copied pixel lands where it
// would without clipping. `src` and `dst` may be the same world.
int32_t copyWorld(EffectRef effect, const PixelWorld *src, PixelWorld *dst, const HostRect *srcRect,
                  const HostRect *dstRect);

// Makes a world of width x height with rows 64-byte aligned and rowBytes a
// multiple of 64; its pixels hold anything. flags are ignored. Width or
// height 0 gives an empty world; a negative size, an overflowing one, one
// over HostEffect::maxWorldBytes, or no memory gives ERR_OUT_OF_MEMORY with
// `*world` zeroed. Counts the world in HostEffect::liveWorlds.
int32_t newWorld(EffectRef effect, int32_t width, int32_t height, uint32_t flags, PixelWorld *world);

// newWorld for the module's NewWorld: the pages of a block that is not
// reused are faulted in on the effect's workers before it is handed over.
int32_t moduleNewWorld(EffectRef effect, int32_t width, int32_t height, uint32_t flags, PixelWorld *world);

// Frees a world that newWorld made and zeroes its record, so a second call
// on the same record does nothing. A record that newWorld did not fill is
// left alone and gives kErrBadArgument.
int32_t disposeWorld(EffectRef effect, PixelWorld *world);

// Calls fn(context, x, y, inPixel, outPixel) once for every pixel of `area`
// (clipped to `dst`; null = all of dst), x and y in dst's coordinates.
// inPixel points at a scratch copy of src's pixel at (x, y) when src is given
// and holds it, otherwise at transparent black; src is never written. Rows run in parallel bands with
// a minimum amount of work per band. At a nonzero code no further rows are
// started beyond the failing one; the code returned is that of the first
// failing pixel in row order, whatever the thread count. Progress goes to
// HostEffect::progress as the fraction of rows done, which is the position in
// [progressStart, progressEnd] as a fraction of that range; any range
// (reversed, negative, empty) therefore works. Calls to the progress
// callback never overlap.
int32_t iteratePixels(HostInput *in, int32_t progressStart, int32_t progressEnd, const PixelWorld *src,
                      const HostRect *area, void *context, PixelFunction fn, PixelWorld *dst);

// Bilinear sample of sampling->source at 16.16 position (x, y), where pixel
// (i, j) sits at position (i, j). At whole-pixel positions the result is that
// pixel's own four bytes. Elsewhere the four neighbours are mixed as
// premultiplied values and the result returned with straight alpha, each
// channel rounded to nearest (halves up) from the exact value. Positions
// outside [0, width) x [0, height) give transparent black; across the last
// column and row the sample fades towards the transparent outside. Any
// Fixed value is safe (INT32_MIN is outside every world).
int32_t sampleSubpixel(EffectRef effect, Fixed x, Fixed y, const SamplingBlock *sampling, Pixel8 *out);

// Composites `srcRect` of `src` (null = whole src) over `dst` with its
// top-left at (destX, destY), clipped to both worlds. Only TRANSFER_OVER with
// colorOnly 0 and no mask is offered. The source alpha is scaled by
// mode->opacity / 255; the straight-alpha "over" result is rounded to nearest
// from its exact value. quality, modeWord and field are ignored.
int32_t transferRect(EffectRef effect, int32_t quality, int32_t modeWord, int32_t field,
                     const HostRect *srcRect, const PixelWorld *src, const CompositeMode *mode,
                     const void *mask, int32_t destX, int32_t destY, PixelWorld *dst);

// Routine CALLBACK_BLUR_PASS stores blurPass in *routine. Any other id gives
// kErrBadArgument and stores null.
int32_t getCallbackAddress(EffectRef effect, int32_t quality, int32_t modeWord, int32_t routineId,
                           HostCallback *routine);

// Blurs `world` in place along one direction: flags must hold exactly one of
// BLUR_HORIZONTAL and BLUR_VERTICAL. Channel bits BLUR_ALPHA_ONLY blur the
// alpha byte alone (colour bytes untouched); BLUR_ALL_CHANNELS blur all four
// as premultiplied values (colour under a zero result alpha becomes 0);
// channel bits 0 do nothing; other channel bits give kErrBadArgument.
// The kernel is three boxes in a row whose half-widths add up to `radius`:
// only one box at a time has a fractional half-width, with fractional end
// weights, so the result changes continuously with the radius and reaches
// exactly ceil(radius) pixels. Cost per pixel does not depend on the radius.
// Pixels beyond the world count as transparent. A radius <= 0 or NaN does
// nothing; radii above kMaxBlurRadius (infinity included) act as that.
// `in` gives the effect (threads); `out` and passBlock are not used.
int32_t blurPass(HostInput *in, HostOutput *out, const int32_t passBlock[3], uint32_t flags,
                 PixelWorld *world, double radius);

// ---- Host-side helpers ------------------------------------------------------

// Makes a world (newWorld, same codes) from `rgba`: width * height pixels of
// R, G, B, A bytes with straight alpha, rows packed top to bottom.
// rgbaSize must be exactly width * height * 4, else kErrBadArgument.
// Dispose the world with disposeWorld.
int32_t worldFromRgba(EffectRef effect, const uint8_t *rgba, size_t rgbaSize, int32_t width, int32_t height,
                      PixelWorld *world);

// Writes `world` into `rgba` as packed R, G, B, A rows. rgbaSize must be at
// least width * height * 4, else kErrBadArgument and nothing is written.
int32_t rgbaFromWorld(EffectRef effect, const PixelWorld *world, uint8_t *rgba, size_t rgbaSize);

// Makes `dst` (newWorld, same codes) at 1/factor of `src`'s size, rounded up:
// each output pixel is the premultiplied box average of its factor x factor
// block of src (blocks at the right and bottom edge average the pixels they
// hold), returned with straight alpha, rounded to nearest. factor must be
// >= 1, else kErrBadArgument; factor 1 is an exact copy.
int32_t downscaleWorld(EffectRef effect, const PixelWorld *src, int32_t factor, PixelWorld *dst);

} // namespace penumbrascope::host::pixels
