// proxy_cache.hpp - the preview's layer scaled down once per proxy factor.
//
// While the light is dragged the page asks for many proxies of one layer at
// a few factors. Scaling a large layer (24 megapixels) for every frame costs
// far more than rendering the proxy itself, so each factor's proxy is made
// once, on first use, and kept; a render takes a copy of it (the proxies
// are small). At most a few factors are kept, the least recently used
// going first.
#pragma once

#include <penumbrascope/host.hpp>

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>

namespace penumbrascope::cli::preview {

// A copy of `from`, row by row, for a request to render into while the kept
// one stays shared.
Status copyImage(const WorldImage &from, WorldImage &to);

class ProxyCache {
  public:
    // `layer` must outlive the cache and stay unchanged.
    explicit ProxyCache(const Image &layer, size_t maxFactors = 8);

    // A copy of the layer at 1/factor, ready to be rendered with
    // RenderSettings::fullWidth and fullHeight set to the layer's size. The
    // first request for a factor scales the layer; others that come
    // meanwhile wait for that one. False with a message on failure (a
    // failed factor is tried again on the next request).
    Status proxy(int factor, WorldImage &copy);

    // The factors kept now, for tests.
    size_t size() const;

  private:
    using Shared = std::shared_ptr<const WorldImage>;
    struct Entry {
        std::shared_future<Shared> proxy;
        uint64_t used = 0;
    };
    Status scale(int factor, std::promise<Shared> &made);
    void forgetOldest();

    const Image &layer_;
    const size_t maxFactors_;
    mutable std::mutex mutex_;
    std::map<int, Entry> entries_;
    uint64_t clock_ = 0;
};

} // namespace penumbrascope::cli::preview
