// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A blocking call on a thread of its own, so a test can watch it block and be released, and a
// call that never returns fails the test within its bound instead of hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "serial/comm.h"
#include "support/hang_guard.h"

namespace vadrel::testing {

template <typename Result>
class BoundedCall {
  public:
    // `release` must make `call` return (closing what it waits on).
    // Returns once the thread runs the call, so a test that then sees it not done within a few
    // milliseconds has a call that blocks (not a thread still starting on a busy machine).
    BoundedCall(std::function<Result()> call, std::function<void()> release)
        : release_(std::move(release)) {
        std::promise<void> started;
        std::future<void> running = started.get_future();
        result_ = std::async(std::launch::async,
                             [call = std::move(call), started = std::move(started)]() mutable {
                                 started.set_value();
                                 return call();
                             });
        running.wait_for(kWaitBound);
    }
    // A test that failed before releasing the call must not hang on the way out.
    ~BoundedCall() {
        if (result_.valid() && !done(std::chrono::milliseconds(0))) release_();
    }
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    // Generous: only a call that is never released takes this long.
    bool done(std::chrono::milliseconds within = kWaitBound) {
        return result_.wait_for(within) == std::future_status::ready;
    }
    // The call's result. One that has not returned within `bound` fails the test and is
    // released; its result is then what the released call returns, or Result{} when even the
    // release does not end it (the hang guard ends the program if it never returns).
    Result get(std::chrono::milliseconds bound = kWaitBound) {
        if (!done(bound)) {
            ADD_FAILURE() << "the call did not return within " << bound.count() << " ms";
            release_();
            if (!done()) return {};
        }
        return result_.get();
    }

  private:
    std::function<void()> release_;
    std::future<Result> result_;
};

}  // namespace vadrel::testing

namespace vadrel::serial::testing {

struct WaitResult {
    bool ok = false;
    CommEvent event;
};

// A WaitCommEvent on a thread of its own; closing the port releases it.
class AsyncWait : public vadrel::testing::BoundedCall<WaitResult> {
  public:
    explicit AsyncWait(const PortHandle& port)
        : BoundedCall(
              [port] {
                  WaitResult result;
                  result.ok = WaitCommEvent(port, result.event);
                  return result;
              },
              [port] { CloseHandle(port); }) {}
};

}  // namespace vadrel::serial::testing
