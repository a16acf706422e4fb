// render_gate.hpp - limits how many renders run at once, how many may wait
// for a slot, and drops requests that a newer one from the same page has
// superseded.
//
// Each page numbers its render requests. A request that is still waiting for
// a free slot when a higher number from the same page arrives is not
// rendered at all; one that is already rendering finishes, and the page
// discards its image. A request that finds every slot taken and the queue
// full is turned away at once (the server answers "busy"), so that queued
// renders never hold the server's connections for long.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace penumbrascope::cli::preview {

class RenderGate {
  public:
    // `slots` renders run at once; up to `queue` more wait for a slot.
    RenderGate(int slots, int queue);

    // A held render slot; gives it back when destroyed.
    class Ticket {
      public:
        explicit Ticket(RenderGate &gate) : gate_(&gate) {}
        Ticket(Ticket &&other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Ticket(const Ticket &) = delete;
        Ticket &operator=(const Ticket &) = delete;
        Ticket &operator=(Ticket &&) = delete;
        ~Ticket();

      private:
        RenderGate *gate_;
    };

    enum class Refusal { None, Superseded, Busy };

    struct Admission {
        std::optional<Ticket> ticket; // held when admitted
        Refusal refusal = Refusal::None;
        explicit operator bool() const { return ticket.has_value(); }
    };

    // Waits for a slot. Refused as Superseded if, before one was free, a
    // request from `client` with a higher `seq` arrived (an empty client is
    // never superseded), and as Busy, without waiting, when the queue is
    // full.
    Admission enter(const std::string &client, uint64_t seq);

    // True if a request from `client` numbered above `seq` has arrived.
    bool superseded(const std::string &client, uint64_t seq) const;

  private:
    void leave();

    // Pages are remembered by id; beyond this many the oldest ids are dropped.
    static constexpr size_t maxClients = 256;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int free_;
    int queueRoom_;
    std::map<std::string, uint64_t> newest_;
};

} // namespace penumbrascope::cli::preview
