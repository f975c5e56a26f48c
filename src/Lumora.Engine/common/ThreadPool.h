// The process's task pool and the tasks that run on it.
//
// ThreadPool::Shared() is the one pool that background work of the program runs on (decodes,
// start-up work, report and update jobs). Task<T> is the handle of a result that arrives later:
// wait for it, read it, or attach a continuation. Promise<T> completes a task by hand.
//
// Continuations never run inside the call that completes their task: they are posted to the pool.
// A thread that completes a task (often while holding its own locks) therefore never runs
// foreign code, and a chain of continuations never deepens the stack.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumora {

template <class T>
class Task;

// [SECTION] ThreadPool

class ThreadPool {
public:
    // threads <= 0: the hardware threads, at least 4 (a session's decode, its preload and a
    // full-resolution decode must not queue behind one another on a small machine).
    explicit ThreadPool(int32_t threads = 0);
    // Runs what was already posted, then joins the threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process's pool. Never destroyed: work may still run while static objects go away.
    static ThreadPool& Shared();

    void Post(std::function<void()> work);
    int32_t Threads() const { return static_cast<int32_t>(threads_.size()); }

    // Runs f() on the pool; the task holds its result or the exception it threw. f is kept in a
    // std::function, so it must be copyable (hold move-only state through a shared_ptr).
    template <class F>
    auto Run(F f) -> Task<std::invoke_result_t<F>>;

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// [SECTION] Task state

namespace detail {

struct Unit {};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
struct TaskState {
    std::mutex mutex;
    std::condition_variable done;
    bool completed = false;
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    std::vector<std::pair<ThreadPool*, std::function<void()>>> continuations;

    // False when the task had completed already: the first completion wins.
    template <class Fill>
    bool Complete(Fill fill) {
        std::vector<std::pair<ThreadPool*, std::function<void()>>> run;
        {
            std::lock_guard lock(mutex);
            if (completed) return false;
            fill();
            completed = true;
            run.swap(continuations);
        }
        done.notify_all();
        for (auto& [pool, work] : run)
            pool->Post(std::move(work));
        return true;
    }
};

}  // namespace detail

// [SECTION] Task

template <class T>
class Task {
public:
    using ValueType = T;

    // An empty handle: Valid() is false until a task is assigned.
    Task() = default;
    bool Valid() const noexcept { return state_ != nullptr; }

    static Task FromException(std::exception_ptr error) {
        Task t(std::make_shared<detail::TaskState<T>>());
        t.state_->Complete([&] { t.state_->error = error ? error : MissingError(); });
        return t;
    }

    // Blocks until the task has completed (successfully or not). Never throws.
    void Wait() const {
        std::unique_lock lock(Checked().mutex);
        state_->done.wait(lock, [&] { return state_->completed; });
    }
    // False when the time ran out first.
    bool WaitFor(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(Checked().mutex);
        return state_->done.wait_for(lock, timeout, [&] { return state_->completed; });
    }

    // Waits, then returns the result or rethrows the task's exception. The reference lives as
    // long as any handle of the task.
    std::add_lvalue_reference_t<const detail::Stored<T>> GetStored() const {
        Wait();
        if (state_->error) std::rethrow_exception(state_->error);
        return *state_->value;
    }
    decltype(auto) Get() const {
        if constexpr (std::is_void_v<T>) {
            GetStored();
        } else {
            return GetStored();
        }
    }

    bool IsCompleted() const {
        std::lock_guard lock(Checked().mutex);
        return state_->completed;
    }
    bool IsCompletedSuccessfully() const {
        std::lock_guard lock(Checked().mutex);
        return state_->completed && !state_->error;
    }
    bool IsFaulted() const {
        std::lock_guard lock(Checked().mutex);
        return state_->completed && state_->error;
    }
    // The exception of a failed task, null otherwise (also while it runs).
    std::exception_ptr Error() const {
        std::lock_guard lock(Checked().mutex);
        return state_->error;
    }

    // Runs f(task) on the pool once this task has completed in any way, also when it has already
    // completed; never inside the completing call. The returned task holds f's result or the
    // exception f threw.
    template <class F>
    auto Then(F f, ThreadPool& pool = ThreadPool::Shared()) const
        -> Task<std::invoke_result_t<F, const Task<T>&>>;

private:
    template <class>
    friend class Task;
    template <class>
    friend class Promise;
    friend class ThreadPool;

    explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}

    detail::TaskState<T>& Checked() const {
        if (!state_) throw std::logic_error("empty task");
        return *state_;
    }
    static std::exception_ptr MissingError() {
        return std::make_exception_ptr(std::logic_error("task failed without an exception"));
    }

    // Completes `state` with f(args...)'s result or exception.
    template <class F, class... A>
    static void Fill(detail::TaskState<T>& state, F& f, A&&... args) {
        try {
            if constexpr (std::is_void_v<T>) {
                f(std::forward<A>(args)...);
                state.Complete([&] { state.value.emplace(); });
            } else {
                T v = f(std::forward<A>(args)...);
                state.Complete([&] { state.value.emplace(std::move(v)); });
            }
        } catch (...) {
            auto e = std::current_exception();
            state.Complete([&] { state.error = e; });
        }
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

// [SECTION] Promise

// A task completed by hand. The first SetValue/SetException wins; later ones return false.
template <class T>
class Promise {
public:
    Promise() : state_(std::make_shared<detail::TaskState<T>>()) {}

    Task<T> GetTask() const { return Task<T>(state_); }

    template <class... A>
    bool SetValue(A&&... value) {
        return state_->Complete([&] { state_->value.emplace(std::forward<A>(value)...); });
    }
    bool SetException(std::exception_ptr error) {
        if (!error) error = Task<T>::MissingError();
        return state_->Complete([&] { state_->error = error; });
    }

private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

// [SECTION] Templates

template <class F>
auto ThreadPool::Run(F f) -> Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto state = std::make_shared<detail::TaskState<R>>();
    Post([state, f = std::move(f)]() mutable { Task<R>::Fill(*state, f); });
    return Task<R>(state);
}

template <class T>
template <class F>
auto Task<T>::Then(F f, ThreadPool& pool) const -> Task<std::invoke_result_t<F, const Task<T>&>> {
    using R = std::invoke_result_t<F, const Task<T>&>;
    auto next = std::make_shared<detail::TaskState<R>>();
    Task<T> self = *this;
    std::function<void()> work = [next, self, f = std::move(f)]() mutable {
        Task<R>::Fill(*next, f, self);
    };
    auto& s = Checked();
    bool post = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.completed)
            post = true;
        else
            s.continuations.emplace_back(&pool, std::move(work));
    }
    if (post) pool.Post(std::move(work));
    return Task<R>(next);
}

}  // namespace lumora
