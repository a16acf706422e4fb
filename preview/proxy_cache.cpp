// proxy_cache.cpp - one scaling per factor, shared through a future by the
// requests that arrive while it runs.
#include "proxy_cache.hpp"

#include <cstring>

namespace penumbrascope::cli::preview {

Status copyImage(const WorldImage &from, WorldImage &to) {
    if (Status status = WorldImage::make(from.width(), from.height(), to); !status)
        return status;
    const size_t rowBytes = static_cast<size_t>(from.width()) * 4u;
    for (int32_t y = 0; y < from.height(); ++y)
        std::memcpy(to.row(y), from.row(y), rowBytes);
    return {};
}

ProxyCache::ProxyCache(const Image &layer, size_t maxFactors)
    : layer_(layer), maxFactors_(maxFactors > 0 ? maxFactors : 1) {}

Status ProxyCache::proxy(int factor, WorldImage &copy) {
    std::promise<Shared> made;
    std::shared_future<Shared> ready;
    bool maker = false;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(factor);
        if (it == entries_.end()) {
            if (entries_.size() >= maxFactors_)
                forgetOldest();
            it = entries_.emplace(factor, Entry{made.get_future().share(), 0}).first;
            maker = true;
        }
        it->second.used = ++clock_;
        ready = it->second.proxy;
    }
    if (maker) {
        if (Status status = scale(factor, made); !status)
            return status;
    }
    const Shared proxy = ready.get();
    if (!proxy)
        return Status::error(1, "scaling the layer to 1/" + std::to_string(factor) + " failed");
    return copyImage(*proxy, copy);
}

Status ProxyCache::scale(int factor, std::promise<Shared> &made) {
    auto scaled = std::make_shared<WorldImage>();
    Status status = downscaleLayer(layer_, factor, 0, *scaled);
    if (!status) {
        made.set_value(nullptr); // the waiting requests fail too
        std::lock_guard lock(mutex_);
        entries_.erase(factor);
        return status;
    }
    made.set_value(std::move(scaled));
    return {};
}

void ProxyCache::forgetOldest() {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.used < oldest->second.used)
            oldest = it;
    entries_.erase(oldest); // requests that hold its future keep their copy alive
}

size_t ProxyCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace penumbrascope::cli::preview
