// connection_pool.cpp - a job queue under one mutex; a thread is added when
// a job arrives and no thread is idle.
#include "connection_pool.hpp"

#include <system_error>

namespace penumbrascope::cli::preview {

ConnectionPool::ConnectionPool(size_t maxThreads) : maxThreads_(maxThreads > 0 ? maxThreads : 1) {}

ConnectionPool::~ConnectionPool() {
    shutdown();
}

void ConnectionPool::enqueue(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_)
        return; // the server has stopped accepting
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size() || threads_.size() >= maxThreads_) {
        wake_.notify_one();
        return;
    }
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
        // No thread to be had: the job waits for one of those running.
        if (threads_.empty())
            throw;
    }
}

void ConnectionPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}

size_t ConnectionPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

size_t ConnectionPool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

void ConnectionPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (jobs_.empty())
            return; // stopping, and nothing left to run
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace penumbrascope::cli::preview
