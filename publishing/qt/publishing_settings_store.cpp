// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/qt/publishing_settings_store.h"

#include <QSettings>

#include "statistics/qt/statistics_settings.h"

namespace vadrel::publishing {

namespace {
std::string text(const QSettings& settings, const char* key, const std::string& fallback = {}) {
    return settings.value(key, QString::fromStdString(fallback)).toString().toStdString();
}
}  // namespace

PublishingSettings loadPublishingSettings() {
    QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
    PublishingSettings out;
    settings.beginGroup("Publishing");
    out.station = text(settings, "station");
    bool ok = false;
    const int days = settings.value("backlogDays").toInt(&ok);
    if (ok && days >= 0 && days <= 3650) out.backlogDays = days;
    settings.endGroup();
    settings.beginGroup("MQTT");
    out.mqtt.enabled = settings.value("enabled", false).toBool();
    out.mqtt.url = text(settings, "url");
    out.mqtt.user = text(settings, "user");
    out.mqtt.caFile = text(settings, "caFile");
    out.mqtt.discovery = settings.value("discovery", true).toBool();
    out.mqtt.discoveryPrefix = text(settings, "discoveryPrefix", out.mqtt.discoveryPrefix);
    out.mqtt.topicPrefix = text(settings, "topicPrefix");
    return out;
}

void savePublishingSettings(const PublishingSettings& in) {
    QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
    settings.beginGroup("Publishing");
    settings.setValue("station", QString::fromStdString(in.station));
    settings.setValue("backlogDays", in.backlogDays);
    settings.endGroup();
    settings.beginGroup("MQTT");
    settings.setValue("enabled", in.mqtt.enabled);
    settings.setValue("url", QString::fromStdString(in.mqtt.url));
    settings.setValue("user", QString::fromStdString(in.mqtt.user));
    settings.setValue("caFile", QString::fromStdString(in.mqtt.caFile));
    settings.setValue("discovery", in.mqtt.discovery);
    settings.setValue("discoveryPrefix", QString::fromStdString(in.mqtt.discoveryPrefix));
    settings.setValue("topicPrefix", QString::fromStdString(in.mqtt.topicPrefix));
}

}  // namespace vadrel::publishing
