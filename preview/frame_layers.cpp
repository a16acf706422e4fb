// frame_layers.cpp - one read per frame file and one scaling per frame and
// factor, shared through futures, under a byte bound, with a background
// worker that reads and scales ahead of the page.
#include "frame_layers.hpp"
#include "proxy_cache.hpp"

#include <penumbrascope/frontend/frame_pattern.hpp>

#include <algorithm>
#include <stdexcept>

namespace penumbrascope::cli::preview {
namespace {

uint64_t pixelBytes(int64_t width, int64_t height) {
    return uint64_t(std::max<int64_t>(width, 0)) * uint64_t(std::max<int64_t>(height, 0)) * 4u;
}

// The message a failed future carries.
std::string failure(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
    }
    return "the frame could not be read";
}

} // namespace

FrameLayers::FrameLayers(std::vector<FrameFile> files, imageio::ReadOptions read, uint64_t maxBytes)
    : files_(std::move(files)), readOptions_(std::move(read)), maxBytes_(maxBytes),
      worker_([this] { work(); }) {}

FrameLayers::~FrameLayers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

const FrameFile *FrameLayers::file(int64_t frame) const {
    const auto it = std::lower_bound(files_.begin(), files_.end(), frame,
                                     [](const FrameFile &f, int64_t n) { return f.frame < n; });
    return it != files_.end() && it->frame == frame ? &*it : nullptr;
}

Status FrameLayers::read(int64_t frame, Layer &layer) const {
    const FrameFile *f = file(frame);
    const std::string named = "frame " + std::to_string(frame) + ": ";
    if (!f)
        return Status::error(1, named + "is not a frame of the shot");
    if (const std::string kind = irregularFrameFile(f->path); !kind.empty())
        return Status::error(1, named + f->path + ": is " + kind +
                                    ", not a regular file, so it is not read as a frame");
    imageio::ReadResult result;
    std::string error;
    if (!imageio::readImageFile(f->path, readOptions_, result, error))
        return Status::error(1, named + f->path + ": " + error);
    layer.image = Image{result.image.width, result.image.height, std::move(result.image.rgba)};
    layer.metadata = std::move(result.metadata);
    return {};
}

void FrameLayers::keep(int64_t frame, Layer layer) {
    std::promise<Shared> made;
    auto shared = std::make_shared<const Layer>(std::move(layer));
    const uint64_t bytes = pixelBytes(shared->image.width, shared->image.height);
    std::lock_guard lock(mutex_);
    Entry &entry = entries_[frame];
    if (entry.layer.valid())
        return;
    makeRoom(bytes, frame);
    entry.width = shared->image.width, entry.height = shared->image.height;
    made.set_value(std::move(shared));
    entry.layer = made.get_future().share();
    entry.layerBytes = bytes;
    entry.used = ++clock_;
    bytes_ += bytes;
    lastLayerBytes_ = bytes;
}

Status FrameLayers::layer(int64_t frame, Shared &out) {
    if (!file(frame))
        return Status::error(1, "frame " + std::to_string(frame) + " is not a frame of the shot");
    std::promise<Shared> made;
    std::shared_future<Shared> ready;
    bool maker = false;
    {
        std::lock_guard lock(mutex_);
        Entry &entry = entries_[frame];
        if (!entry.layer.valid()) {
            entry.layer = made.get_future().share();
            maker = true;
        }
        entry.used = ++clock_;
        ready = entry.layer;
    }
    if (maker) {
        Layer layer;
        Status status = read(frame, layer);
        std::lock_guard lock(mutex_);
        ++reads_;
        Entry &entry = entries_[frame];
        if (!status) {
            made.set_exception(std::make_exception_ptr(std::runtime_error(status.message)));
            entry.layer = {}; // tried again next time
            return status;
        }
        const uint64_t bytes = pixelBytes(layer.image.width, layer.image.height);
        makeRoom(bytes, frame);
        entry.width = layer.image.width, entry.height = layer.image.height;
        entry.layerBytes = bytes;
        bytes_ += bytes;
        lastLayerBytes_ = bytes;
        made.set_value(std::make_shared<const Layer>(std::move(layer)));
    }
    try {
        out = ready.get();
    } catch (...) {
        return Status::error(1, failure(std::current_exception()));
    }
    return {};
}

Status FrameLayers::proxy(int64_t frame, int factor, WorldImage &copy, int32_t &width, int32_t &height) {
    if (factor < 2)
        return Status::error(1, "a proxy is at 1/2 of the size or less");
    if (!file(frame))
        return Status::error(1, "frame " + std::to_string(frame) + " is not a frame of the shot");
    std::promise<SharedProxy> made;
    std::shared_future<SharedProxy> ready;
    bool maker = false;
    {
        std::lock_guard lock(mutex_);
        Entry &entry = entries_[frame];
        auto &slot = entry.proxies[factor];
        if (!slot.valid()) {
            slot = made.get_future().share();
            maker = true;
        }
        entry.used = ++clock_;
        ready = slot;
    }
    if (maker) {
        Shared layer;
        Status status = this->layer(frame, layer);
        auto scaled = std::make_shared<WorldImage>();
        if (status)
            status = downscaleLayer(layer->image, factor, 0, *scaled);
        std::lock_guard lock(mutex_);
        Entry &entry = entries_[frame];
        if (!status) {
            made.set_exception(std::make_exception_ptr(std::runtime_error(status.message)));
            entry.proxies.erase(factor);
            return status;
        }
        const uint64_t bytes = pixelBytes(scaled->width(), scaled->height());
        // Short of room, this frame's full layer goes first: it was just
        // scaled, and scrubbing or playback will ask for the proxy.
        if (bytes_ + bytes > maxBytes_ && entry.layerBytes > 0) {
            entry.layer = {};
            bytes_ -= entry.layerBytes;
            entry.layerBytes = 0;
        }
        makeRoom(bytes, frame);
        entry.proxyBytes[factor] = bytes;
        bytes_ += bytes;
        proxyBytes_ += bytes;
        lastProxyBytes_ = bytes;
        made.set_value(std::move(scaled));
    }
    SharedProxy proxy;
    try {
        proxy = ready.get();
    } catch (...) {
        return Status::error(1, failure(std::current_exception()));
    }
    {
        std::lock_guard lock(mutex_);
        const Entry &entry = entries_[frame];
        width = entry.width, height = entry.height;
    }
    return copyImage(*proxy, copy);
}

void FrameLayers::makeRoom(uint64_t incoming, int64_t keepFrame) {
    // Full layers first, then proxies, each the least recently used first;
    // what is being made (no bytes counted yet) and the frame asked for stay.
    for (const bool proxies : {false, true}) {
        while (bytes_ + incoming > maxBytes_) {
            Entry *oldest = nullptr;
            for (auto &[frame, entry] : entries_) {
                if (frame == keepFrame)
                    continue;
                const bool has = proxies ? !entry.proxyBytes.empty() : entry.layerBytes > 0;
                if (has && (!oldest || entry.used < oldest->used))
                    oldest = &entry;
            }
            if (!oldest)
                break;
            if (proxies) {
                for (const auto &[factor, bytes] : oldest->proxyBytes) {
                    oldest->proxies.erase(factor);
                    bytes_ -= bytes;
                    proxyBytes_ -= bytes;
                }
                oldest->proxyBytes.clear();
            } else {
                oldest->layer = {}; // requests that hold its future keep their copy alive
                bytes_ -= oldest->layerBytes;
                oldest->layerBytes = 0;
            }
        }
    }
}

void FrameLayers::prefetch(int factor, int64_t from) {
    std::vector<int64_t> order;
    order.reserve(files_.size());
    for (const FrameFile &f : files_)
        order.push_back(f.frame);
    if (factor > 0)
        std::stable_sort(order.begin(), order.end(), [from](int64_t a, int64_t b) {
            const auto distance = [from](int64_t n) { return n > from ? n - from : from - n; };
            return distance(a) < distance(b);
        });
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        // Frames whose layers are kept first: scaling them reads nothing,
        // and the reads for the others would push those layers out.
        if (factor > 0)
            std::stable_partition(order.begin(), order.end(), [this](int64_t frame) {
                const auto it = entries_.find(frame);
                return it != entries_.end() && it->second.layerBytes > 0;
            });
        queue_.clear();
        for (int64_t frame : order)
            queue_.emplace_back(frame, factor);
    }
    wake_.notify_all();
}

void FrameLayers::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        const auto [frame, factor] = queue_.front();
        queue_.pop_front();
        // Up to the bound, and no further: the worker never pushes out what
        // the page may be about to show.
        const bool full =
            factor == 0 ? bytes_ + lastLayerBytes_ > maxBytes_ : proxyBytes_ + lastProxyBytes_ > maxBytes_;
        if (full) {
            queue_.clear();
            continue;
        }
        const auto it = entries_.find(frame);
        const bool ready = it != entries_.end() &&
                           (factor == 0 ? it->second.layer.valid() : it->second.proxies.count(factor) > 0);
        if (ready)
            continue;
        busy_ = true;
        lock.unlock();
        Shared layer;
        WorldImage copy;
        int32_t width = 0, height = 0;
        // A frame that cannot be read fails again, with its message, when
        // the page asks for it.
        if (factor == 0)
            (void)this->layer(frame, layer);
        else
            (void)proxy(frame, factor, copy, width, height);
        lock.lock();
        busy_ = false;
    }
}

uint64_t FrameLayers::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

uint64_t FrameLayers::bytesKept() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool FrameLayers::idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !busy_;
}

} // namespace penumbrascope::cli::preview
