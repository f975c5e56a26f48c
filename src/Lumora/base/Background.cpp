#include "base/Background.h"

#include <memory>

namespace lumora {

namespace {

bool IsOutOfMemory(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string MessageOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

Task<void> Background::Done() {
    Promise<void> p;
    p.SetValue();
    return p.GetTask();
}

Task<void> Background::RunAsync(std::function<Task<void>()> job, Failed failed, Finished finished) {
    if (!job || !failed || !finished)
        throw std::invalid_argument("Background::Run needs a job and both callbacks");
    struct Shared {
        Failed failed;
        Finished finished;
        Promise<void> outcome;
    };
    auto shared = std::make_shared<Shared>(Shared{std::move(failed), std::move(finished), {}});

    // Runs on a pool thread once the job's own task has ended.
    auto settle = [shared](std::exception_ptr error) {
        std::exception_ptr result;
        if (error) {
            if (IsOutOfMemory(error)) {
                result = error;
            } else {
                try {
                    shared->failed(MessageOf(error));
                } catch (...) {
                    result = std::current_exception();
                }
            }
        }
        try {
            shared->finished();
        } catch (...) {
            if (!result) result = std::current_exception();
        }
        if (result)
            shared->outcome.SetException(result);
        else
            shared->outcome.SetValue();
    };

    ThreadPool::Shared().Post([job = std::move(job), settle]() mutable {
        Task<void> running;
        try {
            running = job();
        } catch (...) {
            settle(std::current_exception());
            return;
        }
        if (!running.Valid()) {
            settle(nullptr);
            return;
        }
        running.Then([settle](const Task<void>& t) { settle(t.Error()); });
    });
    return shared->outcome.GetTask();
}

}  // namespace lumora
