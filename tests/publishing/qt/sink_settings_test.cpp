// SPDX-License-Identifier: GPL-3.0-or-later
// The sinks' settings forms: what is typed comes back after a save, secrets go to the secrets
// file only (0600, other keys kept), and bad input is refused with a message and saves nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QLineEdit>
#include <QSettings>
#include <memory>

#include "publishing/qt/sink_settings.h"
#include "publishing/qt/sink_settings_widget.h"
#include "statistics/qt/statistics_settings.h"
#include "support/temp_dir.h"

namespace vadrel::publishing {
namespace {

class SinkSettingsForms : public ::testing::Test {
  protected:
    void SetUp() override {
        QSettings(statistics::kSettingsOwner, statistics::kSettingsOwner).clear();
        widgets_ = page_.forms();
        ASSERT_EQ(saveSecrets(secretsPath_, {{"mqtt.password", "keep-me"}}), "");
    }
    void type(const QString& key, const QString& text) {
        for (auto* w : widgets_)
            if (QLineEdit* edit = w->field(key)) {
                w->setChecked(true);
                edit->setText(text);
                return;
            }
        FAIL() << "no field " << key.toStdString();
    }
    std::string settingsFileText() {
        QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
        settings.sync();
        return vadrel::testing::readBytes(settings.fileName().toStdString());
    }

    vadrel::testing::TempDir dir_;
    std::string secretsPath_ = dir_.file("secrets");
    SinkSettingsPage page_;
    std::vector<SinkSettingsWidget*> widgets_;
};

TEST_F(SinkSettingsForms, WhatIsTypedComesBackAndSecretsGoOnlyToTheSecretsFile) {
    type("influx.writeUrl", "http://127.0.0.1:8086/write?db=radiation");
    type("influx.user", "admin");
    type("influx.password", "influx-pw-1");
    type("radmon.user", "station one");
    type("radmon.password", "radmon-pw-2");
    type("gmcmap.accountId", "12345");
    type("gmcmap.deviceId", "678");
    type("safecast.api_key", "safecast-key-3");
    type("safecast.latitude", "52,52");
    type("safecast.longitude", "13.405");
    type("safecast.deviceId", "47");
    ASSERT_EQ(page_.save(secretsPath_).toStdString(), "");

    const std::string settingsText = settingsFileText();
    EXPECT_NE(settingsText.find("station one"), std::string::npos) << settingsText;
    for (const char* secret : {"influx-pw-1", "radmon-pw-2", "safecast-key-3"})
        EXPECT_EQ(settingsText.find(secret), std::string::npos)
            << secret << " in the settings file";
    struct stat info {};
    ASSERT_EQ(::stat(secretsPath_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    Secrets secrets = Secrets::load(secretsPath_);
    EXPECT_EQ(secrets.value("influx.password"), "influx-pw-1");
    EXPECT_EQ(secrets.value("radmon.password"), "radmon-pw-2");
    EXPECT_EQ(secrets.value("safecast.api_key"), "safecast-key-3");
    EXPECT_EQ(secrets.value("mqtt.password"), "keep-me") << "another sink's secret is kept";

    SinkConfigs configs = loadSinkConfigs();
    EXPECT_TRUE(configs.influx.enabled && configs.radmon.enabled && configs.gmcmap.enabled &&
                configs.safecast.enabled);
    EXPECT_EQ(configs.radmon.user, "station one");
    EXPECT_EQ(configs.safecast.latitude, 52.52);
    EXPECT_EQ(configs.safecast.longitude, 13.405);
    std::vector<std::string> problems;
    EXPECT_EQ(makeSinks(configs, secrets, problems).size(), 4u);
    EXPECT_TRUE(problems.empty());

    // Shown again: the settings filled in, the secrets not shown; saved with the secret fields
    // left empty, the secrets stay.
    page_.load(secretsPath_);
    EXPECT_EQ(widgets_[3]->field("safecast.latitude")->text(), "52.52");
    EXPECT_EQ(widgets_[0]->field("influx.password")->text(), "");
    EXPECT_EQ(widgets_[0]->field("influx.password")->echoMode(), QLineEdit::Password);
    ASSERT_EQ(saveSinkSettings(widgets_, secretsPath_).toStdString(), "");
    EXPECT_EQ(Secrets::load(secretsPath_).value("radmon.password"), "radmon-pw-2");
}

TEST_F(SinkSettingsForms, BadInputIsRefusedWithAMessageAndNothingIsSaved) {
    struct Case {
        const char* key;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"safecast.latitude", "95", "Breite"},
        {"safecast.longitude", "east", "Länge"},
        {"influx.writeUrl", "http://127.0.0.1:8086/query?db=x", "/write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        loadSinkSettings(widgets_, secretsPath_);
        type("safecast.api_key", "new-key");
        type("safecast.latitude", "52.5");
        type("safecast.longitude", "13.4");
        type(c.key, c.text);
        const QString message = saveSinkSettings(widgets_, secretsPath_);
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
        EXPECT_FALSE(Secrets::load(secretsPath_).value("safecast.api_key").has_value());
        EXPECT_FALSE(loadSinkConfigs().safecast.enabled);
    }
}

}  // namespace
}  // namespace vadrel::publishing
