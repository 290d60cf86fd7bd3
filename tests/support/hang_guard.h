// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bounds for everything a test waits on. A wait that runs out fails with a message; a step that
// freezes outright (a join, a blocked report) is ended by a hang guard that names it, so no
// test waits silently for ctest's time-out.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vadrel::testing {

// Far beyond what a slow, busy machine needs for one wait; reaching it means the awaited thing
// never happens.
inline constexpr std::chrono::seconds kWaitBound{20};
// Far beyond anything one step or one test needs; reaching it means a freeze.
inline constexpr std::chrono::seconds kHangLimit{120};

// Polls `done` until it holds; false once `bound` has passed. Use as
// ASSERT_TRUE(eventually([&] { ... })) << "what did not happen";
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds bound = kWaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Aborts the test program, naming the step, when the step outlives the limit: a freeze then
// fails the run instead of stalling it.
class HangGuard {
  public:
    explicit HangGuard(std::string step, std::chrono::seconds limit = kHangLimit);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    // Shown with the message, for steps that repeat.
    std::atomic<int> round{-1};

  private:
    void watch(std::chrono::seconds limit);

    const std::string step_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// Puts every test of the program under a hang guard of its own (the test mains call this):
// a test that is still running after `VADREL_TEST_HANG_SECONDS` (300 by default) ends the
// program with the test's name on standard error.
void guardEveryTest();

}  // namespace vadrel::testing
