// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A main window started on fake ports: every port name resolves to a FakePort the test made,
// or fails to open; no test reaches a real device.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSettings>

#include <map>
#include <memory>

#include "app/main_window.h"
#include "support/fake_port.h"
#include "support/recording_messages.h"
#include "serial/simulated_tube.h"
#include "statistics/qt/statistics_settings.h"
#include "support/temp_dir.h"

namespace vadrel::testing {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        serial::setPortResolver([this](std::string_view name) -> serial::PortHandle {
            ++opens[std::string(name)];
            auto it = ports.find(std::string(name));
            return it == ports.end() ? nullptr : it->second;
        });
    }
    void TearDown() override {
        form.reset();
        serial::setPortResolver({});
    }

    std::shared_ptr<FakePort> addPort(const std::string& name) {
        auto port = std::make_shared<FakePort>();
        ports[name] = port;
        return port;
    }

    app::TForm1& start(std::vector<std::string> args = {}, int screenWidth = 1600) {
        app::StartOptions options;
        options.arguments = std::move(args);
        options.programPath = "/usr/bin/vadrel-terminal";
        options.screenWidth = [screenWidth] { return screenWidth; };
        options.availableArea = [screenWidth] { return QRect(0, 0, screenWidth, kScreenHeight); };
        options.breakPulse = std::chrono::milliseconds(0);
        options.installMessageBoxes = false;
        options.listPorts = [this] { return portList; };
        options.recordingFolder = recordings.path().string();
        form = std::make_unique<app::TForm1>(std::move(options));
        form->FormCreate();
        return *form;
    }

    // The window's port and shared values (once start() has made it).
    acquisition::SharedValues& values() const { return form->runContext().values; }
    serial::Connection& connection() const { return form->runContext().connection; }

    void typeInCom(const QString& text) {
        form->eCOM->setText(text);
        sendKey(QEvent::KeyPress, Qt::Key_A);
        sendKey(QEvent::KeyRelease, Qt::Key_A);
    }

    void sendKey(QEvent::Type type, int key, bool autoRepeat = false) {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(form->eCOM, &event);
    }

    // Runs the event loop until `done` holds; false after a generous time-out.
    template <typename Done>
    bool processUntil(Done done, int timeoutMs = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    std::vector<std::string> memoLines() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < form->Memo1->count(); ++i) out.emplace_back(form->Memo1->line(i));
        return out;
    }

    static constexpr int kScreenHeight = 1200;  // the window's designed height fits
    std::map<std::string, std::shared_ptr<FakePort>> ports;
    std::map<std::string, int> opens;
    std::vector<serial::PortEntry> portList;  // what the COM-Port field's drop-down lists
    RecordingMessages boxes;
    TempDir recordings;  // where the window's runs record
    std::unique_ptr<app::TForm1> form;
};

// A window whose "SIM600R" is the simulated tube at 600 regular pulses a minute, with the kept
// settings cleared before and after.
class SimWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        QSettings(statistics::kSettingsOwner, statistics::kSettingsOwner).clear();
        serial::setPortResolver([](std::string_view name) -> serial::PortHandle {
            if (name != "COMSIM600R:") return nullptr;
            return std::make_shared<serial::SimulatedTube>(*serial::parseSimSpec("SIM600R"));
        });
    }
    void TearDown() override {
        WindowTest::TearDown();
        QSettings(statistics::kSettingsOwner, statistics::kSettingsOwner).clear();
    }
};

}  // namespace vadrel::testing
