// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Mosquitto broker of the test's own on 127.0.0.1 (a free port, a generated configuration,
// optionally a TLS listener with a CA made by the test and a password file), and a subscriber
// that keeps what the broker delivered.
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/hang_guard.h"
#include "local_ports.h"

extern char** environ;

namespace vadrel::testing {

// Runs a command line through /bin/sh and waits; its exit status.
inline int shell(const std::string& command) {
    return std::system(command.c_str());
}

struct TlsFiles {
    std::string ca, cert, key;
};

// A CA and a server certificate for 127.0.0.1 and localhost, signed by it.
inline TlsFiles makeCertificates(const std::string& folder, const std::string& name) {
    const std::string f = folder + "/" + name;
    const std::string quiet = " >/dev/null 2>&1";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    if (shell("openssl req -x509" + ec + " -keyout " + f + "-ca.key -out " + f +
              "-ca.crt -days 2 -subj /CN=" + name + "-ca" + quiet) != 0 ||
        shell("openssl req" + ec + " -keyout " + f + "-server.key -out " + f +
              "-server.csr -subj /CN=127.0.0.1" + quiet) != 0 ||
        shell("printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > " + f + "-ext.cnf") != 0 ||
        shell("openssl x509 -req -in " + f + "-server.csr -CA " + f + "-ca.crt -CAkey " + f +
              "-ca.key -CAcreateserial -out " + f + "-server.crt -days 2 -extfile " + f +
              "-ext.cnf" + quiet) != 0)
        throw std::runtime_error("openssl could not make the test certificates");
    return {f + "-ca.crt", f + "-server.crt", f + "-server.key"};
}

struct BrokerSetup {
    bool tls = false;
    std::string user{};  // with a password: anonymous clients are refused
    std::string password{};
    bool persistent = false;  // keeps sessions across a stop and start
};

class MosquittoBroker {
  public:
    MosquittoBroker(const std::string& folder, BrokerSetup setup = {})
        : folder_(folder), setup_(std::move(setup)), port_(freePort()) {
        std::filesystem::create_directories(folder_);
        std::ofstream conf(folder_ + "/mosquitto.conf");
        if (::geteuid() == 0) {
            // As root the broker would change to the "mosquitto" user, who cannot read the test's
            // files.
            if (const passwd* me = ::getpwuid(::geteuid())) conf << "user " << me->pw_name << "\n";
        }
        conf << "listener " << port_ << " 127.0.0.1\n";
        if (setup_.tls) {
            tls_ = makeCertificates(folder_, "broker");
            conf << "cafile " << tls_.ca << "\ncertfile " << tls_.cert << "\nkeyfile " << tls_.key
                 << "\n";
        }
        if (!setup_.user.empty()) {
            if (shell("mosquitto_passwd -b -c " + folder_ + "/passwords " + setup_.user + " '" +
                      setup_.password + "' >/dev/null 2>&1") != 0)
                throw std::runtime_error("mosquitto_passwd failed");
            conf << "allow_anonymous false\npassword_file " << folder_ << "/passwords\n";
        } else {
            conf << "allow_anonymous true\n";
        }
        conf << "persistence " << (setup_.persistent ? "true" : "false") << "\n";
        if (setup_.persistent) conf << "persistence_location " << folder_ << "/\n";
        conf << "log_dest file " << folder_ << "/broker.log\n";
        conf.close();
        start();
    }
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    void start() {
        const std::string conf = folder_ + "/mosquitto.conf";
        const std::string output = folder_ + "/broker.out";
        const char* argv[] = {"mosquitto", "-c", conf.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned =
            posix_spawnp(&pid_, "mosquitto", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("mosquitto could not be started");
        if (!eventually([&] { return portOpen(port_); }))
            throw std::runtime_error("mosquitto did not listen on its port");
    }
    // Ends the broker as a service stop does (it keeps its sessions when persistent).
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    int port() const { return port_; }
    std::string url() const {
        return std::string(setup_.tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
    }
    const TlsFiles& tls() const { return tls_; }

  private:
    std::string folder_;
    BrokerSetup setup_;
    int port_;
    pid_t pid_ = -1;
    TlsFiles tls_;
};

// The program at `program` with --headless and `switches`, every XDG folder under `home`,
// standard output discarded, standard error appended to `errPath`; its pid.
inline pid_t spawnHeadless(const std::string& program, const std::string& home,
                           const std::vector<std::string>& switches, const std::string& errPath) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("XDG_", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0) continue;
        env.push_back(entry);
    }
    for (const char* name : {"DATA", "CONFIG", "STATE"})
        env.push_back(std::string("XDG_") + name + "_HOME=" + home + "/" + name);
    std::vector<std::string> args = {program, "--headless"};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("posix_spawn " + program + " failed");
    return pid;
}

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
    int64_t atUnixMs = 0;  // when it arrived
};

// Subscribes to everything; keeps each message in the order it came.
class Subscriber {
  public:
    explicit Subscriber(int port, std::string id = {}, const std::string& pattern = "#")
        : pattern_(pattern) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(id.empty() ? nullptr : id.c_str(), id.empty(), this);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            auto* s = static_cast<Subscriber*>(self);
            if (rc == 0) mosquitto_subscribe(m, nullptr, s->pattern_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->subscribed_ = true;
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            s->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload),
                                                          static_cast<std::size_t>(m->payloadlen)),
                                    m->retain,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(now).count()});
        });
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
        if (!eventually([&] {
                std::lock_guard lock(mutex_);
                return subscribed_;
            }))
            throw std::runtime_error("the subscriber did not subscribe");
    }
    ~Subscriber() {
        mosquitto_disconnect(mosq_);
        // Not forced: a cancelled loop thread can leave a mutex of the client locked.
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    std::vector<Received> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Received> on(const std::string& topic) const {
        std::vector<Received> out;
        for (const Received& m : messages())
            if (m.topic == topic) out.push_back(m);
        return out;
    }
    void publish(const std::string& topic, const std::string& payload) {
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false);
    }

  private:
    std::string pattern_;
    mosquitto* mosq_;
    mutable std::mutex mutex_;
    bool subscribed_ = false;
    std::vector<Received> messages_;
};

}  // namespace vadrel::testing
