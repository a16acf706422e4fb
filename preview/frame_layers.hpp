// frame_layers.hpp - the layers of a shot whose INPUT has a frame field (one
// file per frame), and their proxies, kept under a byte bound.
//
// Scrubbing and playback ask for frame after frame, mostly as proxies.
// Decoding a frame's file costs far more than rendering its proxy, so each
// file is read once and its layer kept while the bound allows; each proxy
// factor of a frame is scaled once, from the kept layer, and kept too. When
// the bound is passed, full layers go first (the one just scaled to a
// proxy, then the least recently used), then proxies, which playback
// needs. Requests for the same layer or proxy while it is being made wait
// for that one instead of making it again.
//
// In the background, after the shot opens, a worker reads the frames in
// order; once the page asks for a proxy factor, it scales every frame at
// that factor (those whose layers are kept first, then the others nearest
// the asked frame first), so that a scrub or playback finds them ready. It
// stops at the bound rather than push out what it made.
#pragma once

#include <penumbrascope/host.hpp>
#include <penumbrascope/imageio/image_reader.hpp>
#include <penumbrascope/imageio/metadata.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace penumbrascope::cli::preview {

struct FrameFile {
    int64_t frame = 0;
    std::string path;
};

class FrameLayers {
  public:
    struct Layer {
        Image image;
        imageio::Metadata metadata;
    };
    using Shared = std::shared_ptr<const Layer>;

    // The frames' files, ascending by frame, read with `read`; at most
    // `maxBytes` of pixels are kept.
    FrameLayers(std::vector<FrameFile> files, imageio::ReadOptions read, uint64_t maxBytes);
    ~FrameLayers(); // stops the background work
    FrameLayers(const FrameLayers &) = delete;
    FrameLayers &operator=(const FrameLayers &) = delete;

    // Keeps `layer` as frame `frame`'s, read by the caller already.
    void keep(int64_t frame, Layer layer);

    // Frame `frame`'s layer, read from its file on first use. False with
    // the tool's line for that frame ("frame 2: in/l.0002.png: No such file
    // or directory"); a failed read is tried again on the next request.
    Status layer(int64_t frame, Shared &out);

    // A copy of frame `frame`'s layer at 1/factor (factor above 1), ready to
    // be rendered with RenderSettings::fullWidth and fullHeight set to the
    // layer's size, which `width` and `height` receive.
    Status proxy(int64_t frame, int factor, WorldImage &copy, int32_t &width, int32_t &height);

    // Starts (or redirects) the background work: with `factor` 0 the
    // frames' layers in order, else every frame's proxy at `factor`,
    // nearest frame `from` first.
    void prefetch(int factor, int64_t from = 0);

    // For tests and figures: the files decoded so far (a frame read twice
    // counts twice), the bytes kept, and whether the background work is done.
    uint64_t reads() const;
    uint64_t bytesKept() const;
    bool idle() const;

  private:
    using SharedProxy = std::shared_ptr<const WorldImage>;
    struct Entry {
        std::shared_future<Shared> layer; // invalid when not kept
        std::map<int, std::shared_future<SharedProxy>> proxies;
        uint64_t layerBytes = 0;
        std::map<int, uint64_t> proxyBytes;
        uint64_t used = 0;
        int32_t width = 0, height = 0; // the layer's, once read
    };

    Status read(int64_t frame, Layer &layer) const;
    const FrameFile *file(int64_t frame) const;
    // Frees the least recently used until `incoming` more bytes fit.
    void makeRoom(uint64_t incoming, int64_t keepFrame);
    void work();

    const std::vector<FrameFile> files_;
    const imageio::ReadOptions readOptions_;
    const uint64_t maxBytes_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<int64_t, Entry> entries_;
    uint64_t bytes_ = 0;
    uint64_t clock_ = 0;
    uint64_t reads_ = 0;
    uint64_t proxyBytes_ = 0;     // of bytes_, the proxies'
    uint64_t lastLayerBytes_ = 0; // what the worker expects the next read to keep
    uint64_t lastProxyBytes_ = 0;
    std::deque<std::pair<int64_t, int>> queue_; // (frame, factor) for the worker
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace penumbrascope::cli::preview
