// A call that may never return (a thread blocked on a lock it already holds, a pool whose every
// thread is taken) run so that the test fails instead of hanging: the call runs on a thread of its
// own while `pump` keeps the UI loop turning, and when it has not returned within `limit` the test
// program stops with `what`. A thread stuck on a lock can be neither cancelled nor joined, so
// stopping the program is the one way out; the message says which call it was.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quillmont::testing_support {

inline void call_or_stop(std::function<void()> call, std::function<void()> const& pump, std::chrono::milliseconds limit,
    std::string const& what)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([call = std::move(call), done] {
        call();
        done->store(true);
    });
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done->load() && std::chrono::steady_clock::now() < deadline) {
        if (pump)
            pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!done->load()) {
        std::fprintf(stderr, "\n%s did not return within %lld ms: it is stuck, so the test program stops here.\n", what.c_str(),
            static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    worker.join();
}

}  // namespace quillmont::testing_support
