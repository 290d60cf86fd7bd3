// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/observer_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vadrel {
namespace {

struct Listener {
    virtual ~Listener() = default;
    virtual void heard(int value) = 0;
};

struct Noting final : Listener {
    Noting(std::string name, std::vector<std::string>& notes)
        : name(std::move(name)), notes(notes) {}
    void heard(int value) override {
        notes.push_back(name + std::to_string(value));
        if (onHeard) onHeard();
    }
    std::string name;
    std::vector<std::string>& notes;
    std::function<void()> onHeard;
};

void tell(ObserverList<Listener>& list, int value) {
    list.notify([value](Listener& listener) { listener.heard(value); });
}

TEST(ObserverList, TellsInAttachOrderUntilTheAttachmentGoes) {
    std::vector<std::string> notes;
    ObserverList<Listener> list;
    Noting a("a", notes), b("b", notes);
    Attachment first = list.attach(a);
    {
        const Attachment second = list.attach(b);
        tell(list, 1);
    }
    tell(list, 2);
    Attachment moved = std::move(first);
    tell(list, 3);
    moved.reset();
    tell(list, 4);
    EXPECT_EQ(notes, (std::vector<std::string>{"a1", "b1", "a2", "a3"}));
    EXPECT_EQ(list.size(), 0u);
}

TEST(ObserverList, AnObserverMayDetachItselfOrTheNextWhileBeingTold) {
    std::vector<std::string> notes;
    ObserverList<Listener> list;
    Noting a("a", notes), b("b", notes), c("c", notes);
    Attachment ofA = list.attach(a);
    Attachment ofB = list.attach(b);
    Attachment ofC = list.attach(c);
    Noting late("late", notes);
    Attachment ofLate;
    a.onHeard = [&] {
        ofA.reset();
        ofB.reset();
        ofLate = list.attach(late);  // told from the next notification on
    };
    tell(list, 1);
    tell(list, 2);
    EXPECT_EQ(notes, (std::vector<std::string>{"a1", "c1", "c2", "late2"}));
}

TEST(ObserverList, AnAttachmentOutlivingItsListDoesNothing) {
    std::vector<std::string> notes;
    Noting a("a", notes);
    Attachment attached;
    {
        auto list = std::make_unique<ObserverList<Listener>>();
        attached = list->attach(a);
        tell(*list, 1);
    }
    attached.reset();  // no use of the freed list (the sanitizer stages would say so)
    EXPECT_EQ(notes, (std::vector<std::string>{"a1"}));
}

// Told on another thread (the recording's writer): a detach waits for a call in progress, and no
// call comes after it.
TEST(SharedObserverList, ADetachFromAnotherThreadWaitsForTheCallInProgress) {
    using namespace std::chrono_literals;
    struct Blocking final : Listener {
        void heard(int value) override {
            entered.set_value();
            leave.get_future().wait_for(20s);
            last = value;
        }
        std::promise<void> entered;
        std::promise<void> leave;
        std::atomic<int> last{0};
    } listener;
    SharedObserverList<Listener> list;
    auto attached = std::make_unique<Attachment>(list.attach(listener));
    auto teller =
        std::async(std::launch::async, [&list] { list.notify([](Listener& l) { l.heard(1); }); });
    ASSERT_EQ(listener.entered.get_future().wait_for(20s), std::future_status::ready);
    auto detacher = std::async(std::launch::async, [&attached] { attached.reset(); });
    EXPECT_EQ(detacher.wait_for(50ms), std::future_status::timeout)
        << "the detach returned while its observer was still being told";
    listener.leave.set_value();
    ASSERT_EQ(detacher.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(teller.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(listener.last.load(), 1);
    list.notify([](Listener& l) { l.heard(2); });
    EXPECT_EQ(listener.last.load(), 1);
}

}  // namespace
}  // namespace vadrel
