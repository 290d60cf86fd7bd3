// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Intervals to an MQTT broker (libmosquitto): "<prefix>/interval" for each (QoS 1, in order),
// "<prefix>/state" the newest (retained), "<prefix>/status" online/offline (retained, the last
// will), and the Home Assistant discovery, sent again when Home Assistant comes online. The
// connection, its DNS look-up and TLS run on a network thread of the sink's own, which connects
// again after every loss; deliver() only publishes and waits for the broker's acknowledgements.
#include <chrono>
#include <memory>
#include <string>

#include "publishing/mqtt_options.h"
#include "publishing/sink.h"

namespace vadrel::publishing {

class MqttSink final : public Sink {
  public:
    explicit MqttSink(MqttOptions options);
    // Publishes "offline" (waiting a short while for the broker to take it) and disconnects.
    ~MqttSink() override;
    MqttSink(const MqttSink&) = delete;
    MqttSink& operator=(const MqttSink&) = delete;

    std::string name() const override { return "mqtt"; }
    std::string label() const override { return "MQTT"; }
    LinkState link() const override;
    Delivery deliver(std::span<const IntervalMessage> batch) override;

    struct Client;

  private:
    std::unique_ptr<Client> client_;
};

// Connects once with these settings and says how it went: empty when the broker took the
// connection, else the reason (German, no secret). Blocks up to `timeout`; never on the window
// thread.
std::string testMqttConnection(const MqttOptions& options, std::chrono::milliseconds timeout);

}  // namespace vadrel::publishing
