#include "common/ThreadPool.h"

#include <algorithm>

namespace lumora {

ThreadPool::ThreadPool(int32_t threads) {
    if (threads <= 0)
        threads = std::max(4, static_cast<int32_t>(std::thread::hardware_concurrency()));
    threads_.reserve(static_cast<size_t>(threads));
    for (int32_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Loop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

ThreadPool& ThreadPool::Shared() {
    static ThreadPool* pool = new ThreadPool(0);
    return *pool;
}

void ThreadPool::Post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void ThreadPool::Loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything posted has run
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Work posted here is a task body or a continuation; both keep their own exceptions. A
        // bare Post whose work throws must not end the pool thread (and with it the process).
        try {
            work();
        } catch (...) {
        }
    }
}

}  // namespace lumora
