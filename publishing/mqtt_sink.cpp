// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/mqtt_sink.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vadrel::publishing {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kLoopMs = 100;
constexpr std::chrono::milliseconds kFirstReconnect{200};
constexpr std::chrono::milliseconds kOfflineBound{2000};
constexpr std::chrono::milliseconds kWaitForSession{1500};

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string connackText(int code) {
    switch (code) {
        case 1: return "der Broker spricht diese MQTT-Version nicht";
        case 2: return "der Broker weist die Client-Kennung ab";
        case 3: return "der Broker ist nicht verfügbar";
        case 4: return "Benutzername oder Passwort falsch";
        case 5: return "nicht berechtigt (Benutzername oder Passwort falsch)";
        default: return std::string("vom Broker abgewiesen: ") + mosquitto_connack_string(code);
    }
}

}  // namespace

struct MqttSink::Client {
    MqttOptions options;
    std::string prefix;
    std::string clientId;
    bool publishes = true;  // false: only a connection test
    mosquitto* mosq = nullptr;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool sessionUp = false;
    bool everUp = false;
    bool stopping = false;
    std::string problem = "verbindet";
    std::string logError;     // libmosquitto's last error line of this attempt (TLS)
    std::string refusal;      // the CONNACK's reason of this attempt
    std::set<int> acknowledged;  // mids the broker has acknowledged
    std::string lastState;       // the newest state, published again after a reconnect
    std::thread thread;

    Client(MqttOptions o, bool publishing);
    ~Client();
    void start() { thread = std::thread([this] { network(); }); }
    void stop();
    void network();
    void announce();  // online, discovery, state: after each connect
    void publishDiscovery();
    bool publish(const std::string& topic, const std::string& payload, bool retain, int* mid);
    std::string lostText(int rc, int error) const;
    bool waitAcknowledged(int mid, std::chrono::milliseconds bound);
};

MqttSink::Client::Client(MqttOptions o, bool publishing)
    : options(std::move(o)), prefix(topicPrefixOf(options)), publishes(publishing) {
    initLibrary();
    clientId = "vadrel-" + options.station + (publishing ? "" : "-test");
    mosq = mosquitto_new(clientId.c_str(), true, this);
    if (mosq == nullptr) {
        problem = std::string("mosquitto_new: ") + std::strerror(errno);
        return;
    }
    mosquitto_threaded_set(mosq, true);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (publishes) {
        const std::string status = prefix + "/status";
        mosquitto_will_set(mosq, status.c_str(), 7, "offline", 1, true);
    }
    if (!options.user.empty() || !options.password.empty())
        mosquitto_username_pw_set(mosq, options.user.empty() ? nullptr : options.user.c_str(),
                                  options.password.empty() ? nullptr : options.password.c_str());
    if (options.broker.tls) {
        if (options.caFile.empty()) {
            mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else if (int rc = mosquitto_tls_set(mosq, options.caFile.c_str(), nullptr, nullptr,
                                              nullptr, nullptr);
                   rc != MOSQ_ERR_SUCCESS) {
            problem = "CA-Datei " + options.caFile + ": " + mosquitto_strerror(rc);
        }
    }
    mosquitto_log_callback_set(mosq, [](mosquitto*, void* self, int level, const char* text) {
        if (level != MOSQ_LOG_ERR || text == nullptr) return;
        auto* client = static_cast<Client*>(self);
        std::lock_guard lock(client->mutex);
        client->logError = text;
    });
    mosquitto_connect_callback_set(mosq, [](mosquitto*, void* self, int rc) {
        auto* client = static_cast<Client*>(self);
        {
            std::lock_guard lock(client->mutex);
            if (rc == 0) {
                client->sessionUp = client->everUp = true;
                client->problem.clear();
            } else {
                client->refusal = connackText(rc);
                client->problem = client->refusal;
            }
        }
        client->changed.notify_all();
        if (rc == 0 && client->publishes) client->announce();
    });
    mosquitto_disconnect_callback_set(mosq, [](mosquitto*, void* self, int) {
        auto* client = static_cast<Client*>(self);
        {
            std::lock_guard lock(client->mutex);
            client->sessionUp = false;
        }
        client->changed.notify_all();
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto*, void* self, int mid) {
        auto* client = static_cast<Client*>(self);
        {
            std::lock_guard lock(client->mutex);
            client->acknowledged.insert(mid);
        }
        client->changed.notify_all();
    });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto* client = static_cast<Client*>(self);
        // Home Assistant has (re)started: it has forgotten the sensors unless it kept them.
        const std::string payload(static_cast<const char*>(m->payload),
                                  static_cast<std::size_t>(std::max(m->payloadlen, 0)));
        if (payload == "online" && client->options.discovery) client->publishDiscovery();
    });
}

MqttSink::Client::~Client() {
    stop();
    if (mosq != nullptr) mosquitto_destroy(mosq);
}

bool MqttSink::Client::publish(const std::string& topic, const std::string& payload, bool retain,
                               int* mid) {
    return mosquitto_publish(mosq, mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

void MqttSink::Client::publishDiscovery() {
    for (const auto& [topic, json] : discoveryMessages(options)) publish(topic, json, true, nullptr);
}

void MqttSink::Client::announce() {
    publish(prefix + "/status", "online", true, nullptr);
    if (options.discovery) {
        const std::string haStatus = options.discoveryPrefix + "/status";
        mosquitto_subscribe(mosq, nullptr, haStatus.c_str(), 1);
        publishDiscovery();
    }
    std::string state;
    {
        std::lock_guard lock(mutex);
        state = lastState;
    }
    if (!state.empty()) publish(prefix + "/state", state, true, nullptr);
}

std::string MqttSink::Client::lostText(int rc, int error) const {
    const std::string where = options.broker.host + ":" + std::to_string(options.broker.port);
    if (!refusal.empty()) return refusal;
    if (rc == MOSQ_ERR_EAI) return "der Name " + options.broker.host + " lässt sich nicht auflösen";
    if (rc == MOSQ_ERR_TLS || logError.find("SSL") != std::string::npos ||
        logError.find("TLS") != std::string::npos) {
        std::string text = "TLS-Verbindung zu " + where + " gescheitert";
        if (logError.find("certificate verify failed") != std::string::npos)
            text += ": das Zertifikat des Brokers ist nicht vertrauenswürdig (CA-Datei prüfen)";
        else if (!logError.empty())
            text += " (" + logError + ")";
        return text;
    }
    if (rc == MOSQ_ERR_ERRNO && error != 0) {
        if (error == ECONNREFUSED) return "Verbindung zu " + where + " abgelehnt";
        return "Verbindung zu " + where + ": " + std::strerror(error);
    }
    if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN)
        return everUp ? "Verbindung zu " + where + " verloren"
                      : "Verbindung zu " + where + " gescheitert";
    return "Verbindung zu " + where + ": " + mosquitto_strerror(rc);
}

void MqttSink::Client::network() {
    auto delay = kFirstReconnect;
    bool first = true;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            logError.clear();
            refusal.clear();
        }
        errno = 0;
        // The look-up of the name and the start of the TCP connection happen here.
        int rc = first ? mosquitto_connect_async(mosq, options.broker.host.c_str(),
                                                 options.broker.port, kKeepAliveSeconds)
                       : mosquitto_reconnect_async(mosq);
        int error = errno;
        if (rc == MOSQ_ERR_INVAL || (first && rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO &&
                                     rc != MOSQ_ERR_EAI)) {
            // Not connectable at all with these settings; keep saying so.
        } else {
            first = false;
        }
        const auto begun = std::chrono::steady_clock::now();
        bool timedOut = false;
        while (rc == MOSQ_ERR_SUCCESS) {
            {
                std::lock_guard lock(mutex);
                if (stopping && !sessionUp) break;
                if (!sessionUp && std::chrono::steady_clock::now() - begun > options.connectTimeout) {
                    timedOut = true;
                    break;
                }
            }
            errno = 0;
            rc = mosquitto_loop(mosq, kLoopMs, 1);
            error = errno;
        }
        bool wasUp = false;
        {
            std::lock_guard lock(mutex);
            wasUp = sessionUp || (everUp && problem.empty());
            sessionUp = false;
            if (stopping) return;
            problem = timedOut ? "keine Antwort von " + options.broker.host + ":" +
                                     std::to_string(options.broker.port)
                               : lostText(rc, error);
        }
        changed.notify_all();
        if (timedOut) mosquitto_disconnect(mosq);
        if (wasUp) delay = kFirstReconnect;
        std::unique_lock lock(mutex);
        changed.wait_for(lock, delay, [this] { return stopping; });
        if (stopping) return;
        delay = std::min(delay * 2, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        options.maxReconnectDelay));
    }
}

bool MqttSink::Client::waitAcknowledged(int mid, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return acknowledged.count(mid) > 0 || !sessionUp; }) &&
           acknowledged.count(mid) > 0;
}

void MqttSink::Client::stop() {
    if (!thread.joinable()) return;
    bool up;
    {
        std::lock_guard lock(mutex);
        up = sessionUp;
    }
    if (up && publishes) {
        int mid = 0;
        // A clean stop says "offline" itself: the broker sends the will only for a lost link.
        if (publish(prefix + "/status", "offline", true, &mid)) waitAcknowledged(mid, kOfflineBound);
    }
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    if (up) mosquitto_disconnect(mosq);
    changed.notify_all();
    thread.join();
}

MqttSink::MqttSink(MqttOptions options)
    : client_(std::make_unique<Client>(std::move(options), true)) {
    if (client_->mosq != nullptr) client_->start();
}

MqttSink::~MqttSink() = default;

LinkState MqttSink::link() const {
    std::lock_guard lock(client_->mutex);
    return {true, client_->sessionUp, client_->sessionUp ? std::string() : client_->problem};
}

Delivery MqttSink::deliver(std::span<const IntervalMessage> batch) {
    Client& c = *client_;
    {
        std::unique_lock lock(c.mutex);
        if (!c.changed.wait_for(lock, kWaitForSession, [&] { return c.sessionUp || c.stopping; }) ||
            !c.sessionUp)
            return {0, c.problem.empty() ? "nicht verbunden" : c.problem, false, {}};
        c.acknowledged.clear();
    }
    std::vector<int> mids;
    mids.reserve(batch.size());
    for (const IntervalMessage& message : batch) {
        int mid = 0;
        if (!c.publish(c.prefix + "/interval", toJson(message), false, &mid)) break;
        mids.push_back(mid);
    }
    std::size_t done = 0;
    {
        std::unique_lock lock(c.mutex);
        const auto deadline = std::chrono::steady_clock::now() + c.options.ackTimeout;
        for (; done < mids.size(); ++done) {
            if (!c.changed.wait_until(lock, deadline, [&] {
                    return c.acknowledged.count(mids[done]) > 0 || !c.sessionUp;
                }) ||
                c.acknowledged.count(mids[done]) == 0)
                break;
        }
        if (done > 0) c.lastState = toJson(batch[done - 1]);
    }
    if (done > 0) c.publish(c.prefix + "/state", toJson(batch[done - 1]), true, nullptr);
    if (done == batch.size()) return {done, {}, false, {}};
    std::lock_guard lock(c.mutex);
    return {done, c.sessionUp ? "keine Bestätigung vom Broker" : c.problem, false, {}};
}

std::string testMqttConnection(const MqttOptions& options, std::chrono::milliseconds timeout) {
    MqttOptions probe = options;
    probe.connectTimeout = timeout;
    MqttSink::Client client(std::move(probe), false);
    if (client.mosq == nullptr) return client.problem;
    client.start();
    std::unique_lock lock(client.mutex);
    client.changed.wait_for(lock, timeout + std::chrono::milliseconds(500), [&] {
        return client.sessionUp || (client.problem != "verbindet" && !client.problem.empty());
    });
    const std::string result = client.sessionUp ? std::string() : client.problem;
    lock.unlock();
    return result;
}

}  // namespace vadrel::publishing
