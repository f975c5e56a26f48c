// Background jobs whose outcome goes to two callbacks: `failed` with the failure's message, then
// always `finished`. Both run on a pool thread, never on the UI thread: callers post their
// results to their window.
#pragma once

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "common/ThreadPool.h"

namespace lumora {

struct Background {
    using Failed = std::function<void(const std::string& message)>;
    using Finished = std::function<void()>;

    // `job` runs on the shared pool. It either does its work and returns, or returns a
    // Task<void> that it waits on asynchronously (the callbacks follow that task).
    // A failure other than running out of memory calls failed(message); finished() follows in
    // every case, also after running out of memory, so that no caller stays busy forever. The
    // returned task fails when the job ran out of memory or a callback threw (reported nowhere).
    // Throws std::invalid_argument when a callback is missing.
    template <class Job>
    static Task<void> Run(Job job, Failed failed, Finished finished) {
        if constexpr (std::is_same_v<std::invoke_result_t<Job>, Task<void>>) {
            return RunAsync(std::function<Task<void>()>(std::move(job)), std::move(failed),
                            std::move(finished));
        } else {
            return RunAsync(
                [job = std::move(job)]() mutable {
                    job();
                    return Done();
                },
                std::move(failed), std::move(finished));
        }
    }

    static Task<void> RunAsync(std::function<Task<void>()> job, Failed failed, Finished finished);

private:
    static Task<void> Done();
};

}  // namespace lumora
