#include "platform/observer_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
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

}  // namespace
}  // namespace vadrel
