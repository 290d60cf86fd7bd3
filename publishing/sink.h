// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where intervals go: MQTT, a time-series store, a radiation map. A sink delivers a batch of
// intervals, in order, on its publisher's thread (never the window's), and says how many of them
// the far side has acknowledged; the publisher keeps that position durably and hands the rest
// again later, so delivery is at least once and nothing is lost.
#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "publishing/interval_message.h"

namespace vadrel::publishing {

struct Delivery {
    // How many messages from the front of the batch are acknowledged (all of them on success).
    std::size_t acknowledged = 0;
    // Empty when the sink is fine; else what went wrong, in German, without any secret.
    std::string problem;
    // The far side refused a message for good (a 4xx, a bad point): it is skipped, not retried.
    bool refused = false;
    // When to try the rest again at the earliest (the service's rate limit or a back-off).
    std::chrono::milliseconds retryAfter{0};
};

// A sink that holds a connection says how it stands between deliveries (polled a few times a
// second from the publisher's thread); known is false for sinks that connect per delivery.
struct LinkState {
    bool known = false;
    bool up = false;
    std::string problem;  // why it is down, German, without any secret
};

class Sink {
  public:
    virtual ~Sink() = default;
    // A short stable name: the key of the sink's position file and of its status text ("mqtt").
    virtual std::string name() const = 0;
    // The name in status lines and the status bar ("MQTT").
    virtual std::string label() const { return name(); }
    // Thread-safe; see LinkState.
    virtual LinkState link() const { return {}; }
    // Delivers `batch` in order; may block on the network (it runs on the publisher's thread),
    // but returns within its own time-outs.
    virtual Delivery deliver(std::span<const IntervalMessage> batch) = 0;
    // How many intervals the sink takes in one call (a rate-limited map: 1).
    virtual std::size_t maxBatch() const { return 1000; }
    // The oldest interval worth sending late; a map that takes no time stamps sends only new ones.
    virtual bool takesBacklog() const { return true; }
};

}  // namespace vadrel::publishing
