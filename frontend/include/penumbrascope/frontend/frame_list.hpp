// frame_list.hpp - the frames of a shot: lists such as "1-240", "1-240x2" or
// "1,5,9-12", and the contiguous chunk of them one task of a farm renders.
//
// Frame numbers are whole numbers from 0 to kMaxFrame. A list is kept in
// ascending order without repeats, whatever order its items come in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace penumbrascope::cli {

inline constexpr int64_t kMaxFrame = 999'999'999;
// A list (or a folder's matching files) of more frames than this is refused
// before anything is allocated for it.
inline constexpr size_t kMaxFrameCount = 1'000'000;

// Items separated by commas: N, A-B, or A-BxS (every S-th frame from A up to
// B). Returns false and sets `error` (without the option's name) on a
// malformed list.
//
// With `openFrom`, the last item may be an open range A- (every frame from A
// on, until the input runs out): `frames` then holds the items below A and
// `*openFrom` is A, or -1 when the list has no open range. Without it an
// open range is an error.
bool parseFrameList(std::string_view text, std::vector<int64_t> &frames, std::string &error,
                    int64_t *openFrom = nullptr);

// `frames` (ascending, without repeats) with runs of consecutive frames
// joined, items separated by `separator`: "1-29,31-48", which parseFrameList
// reads back, or with ", " for a sentence. "" for no frames.
std::string frameListText(std::span<const int64_t> frames, std::string_view separator = ",");

// A frame number alone (digits only, at most kMaxFrame).
bool parseFrameNumber(std::string_view text, int64_t &frame);

// "I/N": the I-th (from 0) of N chunks.
struct Chunk {
    uint32_t index = 0;
    uint32_t count = 1;
};
bool parseChunk(std::string_view text, Chunk &chunk, std::string &error);

// The chunk's frames: the list cut into `count` contiguous blocks whose
// sizes differ by at most one (empty when there are more chunks than frames).
std::span<const int64_t> chunkFrames(std::span<const int64_t> frames, const Chunk &chunk);

// The frames missing from the numbering of `frames` (ascending, without
// repeats), in the list syntax above: the numbers between the first and the
// last that a steady step through them (the largest step that meets every
// frame) would meet but the list does not hold. "" when there are none. At
// most `maxItems` items are written, then "and N more".
std::string missingFrames(std::span<const int64_t> frames, size_t maxItems = 20);

} // namespace penumbrascope::cli
