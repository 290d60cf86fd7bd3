// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vadrel::testing {

HangGuard::HangGuard(std::string step, std::chrono::seconds limit)
    : step_(std::move(step)), thread_([this, limit] { watch(limit); }) {}

HangGuard::~HangGuard() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void HangGuard::watch(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "hang: \"%s\" (round %d) did not end within %lld s\n", step_.c_str(),
                 round.load(), static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
}

namespace {

class GuardEveryTest : public ::testing::EmptyTestEventListener {
  public:
    explicit GuardEveryTest(std::chrono::seconds limit) : limit_(limit) {}
    void OnTestStart(const ::testing::TestInfo& test) override {
        guard_ = std::make_unique<HangGuard>(
            std::string("test ") + test.test_suite_name() + "." + test.name(), limit_);
    }
    void OnTestEnd(const ::testing::TestInfo&) override { guard_.reset(); }

  private:
    std::chrono::seconds limit_;
    std::unique_ptr<HangGuard> guard_;
};

}  // namespace

void guardEveryTest() {
    long seconds = 300;
    if (const char* text = std::getenv("VADREL_TEST_HANG_SECONDS")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value > 0) seconds = value;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new GuardEveryTest(std::chrono::seconds(seconds)));
}

}  // namespace vadrel::testing
