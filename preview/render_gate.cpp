// render_gate.cpp - a counting slot pool with a bounded queue, guarded by
// one mutex, and the newest request number seen per page.
#include "render_gate.hpp"

namespace penumbrascope::cli::preview {

RenderGate::RenderGate(int slots, int queue)
    : free_(slots > 0 ? slots : 1), queueRoom_(queue > 0 ? queue : 0) {}

RenderGate::Ticket::~Ticket() {
    if (gate_)
        gate_->leave();
}

RenderGate::Admission RenderGate::enter(const std::string &client, uint64_t seq) {
    std::unique_lock lock(mutex_);
    if (!client.empty()) {
        auto [it, inserted] = newest_.try_emplace(client, seq);
        if (inserted && newest_.size() > maxClients)
            newest_.erase(newest_.begin() == it ? std::next(it) : newest_.begin());
        if (it->second < seq) {
            it->second = seq;
            changed_.notify_all(); // older waiting requests of this page give up
        }
    }
    const auto isSuperseded = [&] {
        if (client.empty())
            return false;
        const auto it = newest_.find(client);
        return it != newest_.end() && it->second > seq;
    };
    Admission admission;
    if (free_ == 0) {
        if (queueRoom_ == 0) {
            admission.refusal = Refusal::Busy;
            return admission;
        }
        --queueRoom_;
        changed_.wait(lock, [&] { return free_ > 0 || isSuperseded(); });
        ++queueRoom_;
    }
    if (isSuperseded()) {
        admission.refusal = Refusal::Superseded;
        return admission;
    }
    --free_;
    admission.ticket.emplace(*this);
    return admission;
}

bool RenderGate::superseded(const std::string &client, uint64_t seq) const {
    if (client.empty())
        return false;
    std::lock_guard lock(mutex_);
    const auto it = newest_.find(client);
    return it != newest_.end() && it->second > seq;
}

void RenderGate::leave() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    changed_.notify_all();
}

} // namespace penumbrascope::cli::preview
