#pragma once

// Standard C++ only: the module tests, which link no JUCE, use it too.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

/** Runs `work` on a thread of its own and returns what it returns. If it has not returned within
    a minute, the process ends with `what` on stderr: a call that never returns would otherwise
    hang the run, and the thread cannot be stopped.

    The thread owns the promise, so the shared state outlives the waiting side in every order of
    events; `work` and what it refers to are only used before the result is set. */
template <typename Work>
auto runWithWatchdog (const char* what, Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    std::promise<Result> promise;
    auto result = promise.get_future();

    std::thread ([&work, promise = std::move (promise)]() mutable
    {
        if constexpr (std::is_void_v<Result>)
        {
            work();
            promise.set_value();
        }
        else
        {
            promise.set_value (work());
        }
    }).detach();

    if (result.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        std::fprintf (stderr, "%s did not return within a minute\n", what);
        std::_Exit (EXIT_FAILURE);
    }

    return result.get();
}
