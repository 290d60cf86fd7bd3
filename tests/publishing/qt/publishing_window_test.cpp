// SPDX-License-Identifier: GPL-3.0-or-later
// "Veröffentlichen..." in the window: where it sits in the menu, what the dialog keeps (the
// password only in the secrets file), and a run in the window reaching a real Mosquitto with the
// state in the status bar.
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <sys/stat.h>

#include "publishing/qt/mqtt_section.h"
#include "publishing/qt/publishing_settings_store.h"
#include "publishing/secrets.h"
#include "serial/simulated_tube.h"
#include "statistics/qt/statistics_settings.h"
#include "support/window_fixture.h"
#include "tests/publishing/broker.h"

namespace vadrel::testing {
namespace {

class PublishingWindowTest : public SimWindowTest {
  protected:
    void SetUp() override {
        SimWindowTest::SetUp();
        std::filesystem::remove(publishing::defaultSecretsPath());
    }
    void TearDown() override {
        SimWindowTest::TearDown();
        std::filesystem::remove(publishing::defaultSecretsPath());
    }
    publishing::PublishingDialog* openDialog() {
        form->publishingAction->trigger();
        return form->publishing().dialog();
    }
    // Opens (and so reloads) the dialog.
    publishing::MqttSection* mqtt() {
        return static_cast<publishing::MqttSection*>(openDialog()->sections.at(0));
    }
};

TEST_F(PublishingWindowTest, TheMenuItemFollowsStatistik) {
    start({"/PORT=SIM600R"});
    QMenu* messung = nullptr;
    for (QAction* action : form->menuBar()->actions())
        if (action->text() == "&Messung") messung = action->menu();
    ASSERT_NE(messung, nullptr);
    QStringList items;
    for (QAction* action : messung->actions()) items << action->text();
    EXPECT_EQ(items, (QStringList{"&Statistik...", "&Veröffentlichen..."}));
    EXPECT_TRUE(form->publishing().statusLabel()->isHidden()) << "no sink, no field";
}

TEST_F(PublishingWindowTest, TheDialogKeepsThePasswordOnlyInTheSecretsFile) {
    start({"/PORT=SIM600R"});
    auto* dialog = openDialog();
    ASSERT_TRUE(dialog->isVisible());
    auto* section = mqtt();
    EXPECT_EQ(section->passwordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(section->passwordEdit->accessibleName(), "Passwort");

    // A bad address keeps the dialog open and says why.
    section->enabledBox->setChecked(true);
    section->brokerEdit->setText("http://127.0.0.1");
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->problemLabel->text().contains("mqtt://")) << dialog->problemLabel->text().toStdString();

    dialog->stationEdit->setText("st1");
    section->brokerEdit->setText("mqtt://127.0.0.1:1");
    section->userEdit->setText("station");
    section->passwordEdit->setText("Geheim-42");
    dialog->accept();
    EXPECT_FALSE(dialog->isVisible());

    const auto kept = publishing::loadPublishingSettings();
    EXPECT_EQ(kept.station, "st1");
    EXPECT_EQ(kept.mqtt.url, "mqtt://127.0.0.1:1");
    EXPECT_EQ(kept.mqtt.user, "station");
    const std::string settingsFile =
        QSettings(statistics::kSettingsOwner, statistics::kSettingsOwner).fileName().toStdString();
    QSettings(statistics::kSettingsOwner, statistics::kSettingsOwner).sync();
    EXPECT_EQ(readBytes(settingsFile).find("Geheim-42"), std::string::npos);
    const std::string secrets = publishing::defaultSecretsPath();
    struct stat info {};
    ASSERT_EQ(::stat(secrets.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(publishing::Secrets::load(secrets).value("mqtt.password"), "Geheim-42");

    // Opened again: the password is not shown, only that one is kept.
    section = mqtt();
    EXPECT_TRUE(section->passwordEdit->text().isEmpty());
    EXPECT_EQ(section->passwordEdit->placeholderText(), "(gespeichert)");
}

TEST_F(PublishingWindowTest, ARunPublishesAndTheStatusBarFollowsTheBroker) {
    TempDir dir;
    MosquittoBroker broker(dir.file("broker"));
    Subscriber subscriber(broker.port(), {}, "vadrel/st1/interval");
    start({"/PORT=SIM600R"});
    auto* section = mqtt();
    auto* dialog = form->publishing().dialog();
    dialog->stationEdit->setText("st1");
    section->enabledBox->setChecked(true);
    section->brokerEdit->setText(QString::fromStdString(broker.url()));
    section->testConnection();
    ASSERT_TRUE(processUntil([&] { return section->testResult->text().startsWith("Verbunden"); }))
        << section->testResult->text().toStdString();
    dialog->accept();
    QLabel* status = form->publishing().statusLabel();
    ASSERT_TRUE(processUntil([&] { return status->text() == "MQTT: verbunden"; }))
        << status->text().toStdString();
    EXPECT_FALSE(status->isHidden());

    form->eIntervall->setText("1000");
    form->bLogCtl->click();
    ASSERT_TRUE(processUntil([&] { return subscriber.messages().size() >= 2; }));
    EXPECT_NE(subscriber.messages()[1].payload.find("\"pulses\":10,"), std::string::npos)
        << subscriber.messages()[1].payload;

    broker.stop();
    // "MQTT: getrennt seit 14:02, 1 Intervall wartet"
    ASSERT_TRUE(processUntil([&] {
        return status->text().startsWith("MQTT: getrennt seit ") && status->text().contains("Intervall");
    })) << status->text().toStdString();
    form->bLogCtl->click();
}

}  // namespace
}  // namespace vadrel::testing
