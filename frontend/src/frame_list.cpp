// frame_list.cpp - parsing frame lists and chunks, and cutting a list into
// chunks.
#include "penumbrascope/frontend/frame_list.hpp"
#include "penumbrascope/frontend/terminal_text.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace penumbrascope::cli {
namespace {

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One item's first frame, last frame and step, checked.
struct Range {
    int64_t first = 0, last = 0, step = 1;
    uint64_t count() const { return static_cast<uint64_t>((last - first) / step) + 1; }
};

bool frameIn(std::string_view text, std::string_view item, int64_t &frame, std::string &error) {
    if (parseFrameNumber(text, frame)) {
        return true;
    }
    if (allDigits(text)) {
        error = "frame " + echoedValue(text) + " in " + quotedValue(item) +
                " is above the largest frame number " + std::to_string(kMaxFrame);
    } else {
        error = quotedValue(item) + " is not a frame, a range A-B or a range with a step A-BxS";
    }
    return false;
}

bool parseItem(std::string_view item, Range &range, std::string &error) {
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
        if (!frameIn(item, item, range.first, error)) {
            return false;
        }
        range.last = range.first;
        return true;
    }
    std::string_view rest = item.substr(dash + 1);
    const size_t x = rest.find('x');
    if (!frameIn(item.substr(0, dash), item, range.first, error) ||
        !frameIn(rest.substr(0, x), item, range.last, error)) {
        return false;
    }
    if (x != std::string_view::npos) {
        const std::string_view step = rest.substr(x + 1);
        if (!parseFrameNumber(step, range.step) || range.step < 1) {
            error = "the step in " + quotedValue(item) + " must be a whole number from 1 to " +
                    std::to_string(kMaxFrame);
            return false;
        }
    }
    if (range.last < range.first) {
        error = "the range " + quotedValue(item) + " runs backwards";
        return false;
    }
    return true;
}

} // namespace

bool parseFrameNumber(std::string_view text, int64_t &frame) {
    if (!allDigits(text) || text.size() > 9) {
        return false;
    }
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    frame = v;
    return v <= kMaxFrame;
}

bool parseFrameList(std::string_view text, std::vector<int64_t> &frames, std::string &error,
                    int64_t *openFrom) {
    std::vector<Range> ranges;
    int64_t open = -1;
    if (openFrom) {
        *openFrom = -1;
    }
    uint64_t total = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view item =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        if (item.empty()) {
            error =
                text.empty() ? "an empty frame list" : "an empty item in the frame list " + quotedValue(text);
            return false;
        }
        if (item.size() > 1 && item.back() == '-') {
            const std::string_view from = item.substr(0, item.size() - 1);
            if (!frameIn(from, item, open, error)) {
                return false;
            }
            if (!openFrom) {
                error = "the open range " + quotedValue(item) +
                        " takes frames until an image stream ends, so it needs INPUT - (standard input)";
                return false;
            }
            if (comma != std::string_view::npos) {
                error = "the open range " + quotedValue(item) + " must be the last item of the list";
                return false;
            }
            break;
        }
        Range range;
        if (!parseItem(item, range, error)) {
            return false;
        }
        // Counted before anything is allocated; repeats count too.
        total += range.count();
        if (total > kMaxFrameCount) {
            error = "the frame list " + quotedValue(text) + " holds more than " +
                    std::to_string(kMaxFrameCount) + " frames";
            return false;
        }
        ranges.push_back(range);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    std::vector<int64_t> out;
    out.reserve(static_cast<size_t>(total));
    for (const Range &r : ranges) {
        for (int64_t f = r.first; f <= r.last; f += r.step) {
            out.push_back(f);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (open >= 0) {
        // Frames from A on are the open range's.
        out.erase(std::lower_bound(out.begin(), out.end(), open), out.end());
        *openFrom = open;
    }
    frames = std::move(out);
    return true;
}

bool parseChunk(std::string_view text, Chunk &chunk, std::string &error) {
    const size_t slash = text.find('/');
    int64_t index = 0, count = 0;
    if (slash == std::string_view::npos || !parseFrameNumber(text.substr(0, slash), index) ||
        !parseFrameNumber(text.substr(slash + 1), count)) {
        error = "expected I/N (the I-th of N chunks, counted from 0), not " + quotedValue(text);
        return false;
    }
    if (count < 1 || static_cast<uint64_t>(count) > kMaxFrameCount) {
        error = "the number of chunks in " + quotedValue(text) + " must be from 1 to " +
                std::to_string(kMaxFrameCount);
        return false;
    }
    if (index >= count) {
        error = "chunk " + std::to_string(index) + " of " + std::to_string(count) +
                " does not exist (they are 0 to " + std::to_string(count - 1) + ")";
        return false;
    }
    chunk.index = static_cast<uint32_t>(index);
    chunk.count = static_cast<uint32_t>(count);
    return true;
}

std::string missingFrames(std::span<const int64_t> frames, size_t maxItems) {
    int64_t step = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        step = std::gcd(step, frames[i] - frames[i - 1]);
    }
    std::string out;
    size_t items = 0, more = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const int64_t first = frames[i - 1] + step, last = frames[i] - step;
        if (first > last) {
            continue;
        }
        if (items == maxItems) {
            ++more;
            continue;
        }
        if (items++ > 0) {
            out += ", ";
        }
        out += std::to_string(first);
        if (last > first) {
            out += '-';
            out += std::to_string(last);
            if (step > 1) {
                out += 'x';
                out += std::to_string(step);
            }
        }
    }
    if (more > 0) {
        out += " and ";
        out += std::to_string(more);
        out += " more";
    }
    return out;
}

std::span<const int64_t> chunkFrames(std::span<const int64_t> frames, const Chunk &chunk) {
    if (chunk.count == 0 || chunk.index >= chunk.count) {
        return {};
    }
    const uint64_t n = frames.size();
    const size_t begin = static_cast<size_t>(n * chunk.index / chunk.count);
    const size_t end = static_cast<size_t>(n * (uint64_t(chunk.index) + 1) / chunk.count);
    return frames.subspan(begin, end - begin);
}

std::string frameListText(std::span<const int64_t> frames, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) {
            ++j;
        }
        if (!out.empty()) {
            out += separator;
        }
        out += std::to_string(frames[i]);
        if (j > i) {
            out += '-';
            out += std::to_string(frames[j]);
        }
        i = j + 1;
    }
    return out;
}

} // namespace penumbrascope::cli
