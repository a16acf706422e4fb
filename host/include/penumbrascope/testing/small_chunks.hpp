// penumbrascope/testing/small_chunks.hpp - test-only: small worlds split
// across threads as large ones are.
//
// The pixel services cut their work into chunks large enough to be worth a
// thread, so a world of a few thousand pixels always runs on the calling
// thread. While a SmallChunks lives, every such loop cuts its work into
// chunks of at most `items` rows (or blur sweeps), so that a test or fuzz
// target comparing thread counts on small worlds compares real splits.
#pragma once

#include <cstdint>

namespace penumbrascope::testhooks {

class SmallChunks {
  public:
    explicit SmallChunks(int64_t items);
    ~SmallChunks();
    SmallChunks(const SmallChunks &) = delete;
    SmallChunks &operator=(const SmallChunks &) = delete;
};

} // namespace penumbrascope::testhooks
