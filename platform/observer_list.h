// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Observers that attach to a subject and are told in the order they attached. Attaching returns
// an Attachment; destroying it detaches, so no callback outlives its observer. The subject may go
// first: an Attachment of a destroyed list does nothing. An observer may detach itself or others
// while it is being told. ObserverList is for one thread (the window's); SharedObserverList
// notifies from any thread, and a detach from another thread waits until a call in progress has
// returned, so none comes after it.
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vadrel {

class Attachment {
  public:
    Attachment() = default;
    ~Attachment() { reset(); }
    Attachment(Attachment&& other) noexcept : detach_(std::exchange(other.detach_, {})) {}
    Attachment& operator=(Attachment&& other) noexcept {
        if (this != &other) {
            reset();
            detach_ = std::exchange(other.detach_, {});
        }
        return *this;
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    void reset() {
        if (auto detach = std::exchange(detach_, {})) detach->run();
    }
    explicit operator bool() const { return detach_ != nullptr; }

    struct Detach {
        virtual ~Detach() = default;
        virtual void run() = 0;
    };
    explicit Attachment(std::unique_ptr<Detach> detach) : detach_(std::move(detach)) {}

  private:
    std::unique_ptr<Detach> detach_;
};

// The lock of a list used by one thread only.
struct NoLock {
    void lock() {}
    void unlock() {}
};

template <typename Observer, typename Mutex = NoLock>
class ObserverList {
  public:
    ObserverList() = default;
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    [[nodiscard]] Attachment attach(Observer& observer) {
        const std::lock_guard lock(state_->mutex);
        state_->entries.push_back(&observer);
        return Attachment(std::make_unique<DetachFrom>(state_, &observer));
    }

    // Calls `tell(observer)` for each observer attached when the call began and still attached
    // when its turn comes.
    template <typename Tell>
    void notify(Tell&& tell) {
        const std::shared_ptr<State> keep = state_;  // an observer may end the subject
        State& state = *keep;
        const std::lock_guard lock(state.mutex);
        const std::size_t end = state.entries.size();
        ++state.depth;
        struct Leave {
            State& state;
            ~Leave() {
                if (--state.depth == 0) std::erase(state.entries, nullptr);
            }
        } leave{state};
        for (std::size_t i = 0; i < end && i < state.entries.size(); ++i)
            if (Observer* observer = state.entries[i]) tell(*observer);
    }

    std::size_t size() const {
        const std::lock_guard lock(state_->mutex);
        std::size_t attached = 0;
        for (const Observer* observer : state_->entries) attached += observer != nullptr;
        return attached;
    }

  private:
    struct State {
        Mutex mutex;                     // held while telling, attaching and detaching
        std::vector<Observer*> entries;  // null: detached during a notification
        int depth = 0;                   // notifications in progress
    };
    struct DetachFrom final : Attachment::Detach {
        DetachFrom(const std::shared_ptr<State>& state, Observer* observer)
            : state(state), observer(observer) {}
        void run() override {
            const std::shared_ptr<State> list = state.lock();
            if (!list) return;
            const std::lock_guard lock(list->mutex);
            for (Observer*& entry : list->entries) {
                if (entry != observer) continue;
                entry = nullptr;
                break;
            }
            if (list->depth == 0) std::erase(list->entries, nullptr);
        }
        std::weak_ptr<State> state;
        Observer* observer;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Recursive: an observer told under the lock may attach or detach on the same thread.
template <typename Observer>
using SharedObserverList = ObserverList<Observer, std::recursive_mutex>;

}  // namespace vadrel
