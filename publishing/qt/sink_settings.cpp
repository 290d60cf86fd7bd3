// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/qt/sink_settings.h"

#include <QSettings>

#include "statistics/qt/statistics_settings.h"

namespace vadrel::publishing {

namespace {

std::string text(const QSettings& settings, const char* key, const std::string& fallback = {}) {
    return settings.value(key, QString::fromStdString(fallback)).toString().toStdString();
}

std::optional<double> coordinate(const QSettings& settings, const char* key, double limit) {
    return parseCoordinate(text(settings, key), limit);
}

void setCoordinate(QSettings& settings, const char* key, const std::optional<double>& value) {
    if (value)
        settings.setValue(key, *value);
    else
        settings.remove(key);
}

}  // namespace

SinkConfigs loadSinkConfigs() {
    QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
    SinkConfigs out;
    settings.beginGroup("Influx");
    out.influx.enabled = settings.value("enabled", false).toBool();
    out.influx.writeUrl = text(settings, "writeUrl");
    out.influx.user = text(settings, "user");
    out.influx.caFile = text(settings, "caFile");
    settings.endGroup();
    settings.beginGroup("Radmon");
    out.radmon.enabled = settings.value("enabled", false).toBool();
    out.radmon.baseUrl = text(settings, "baseUrl", out.radmon.baseUrl);
    out.radmon.user = text(settings, "user");
    settings.endGroup();
    settings.beginGroup("GMCmap");
    out.gmcmap.enabled = settings.value("enabled", false).toBool();
    out.gmcmap.baseUrl = text(settings, "baseUrl", out.gmcmap.baseUrl);
    out.gmcmap.accountId = text(settings, "accountId");
    out.gmcmap.deviceId = text(settings, "deviceId");
    settings.endGroup();
    settings.beginGroup("Safecast");
    out.safecast.enabled = settings.value("enabled", false).toBool();
    out.safecast.baseUrl = text(settings, "baseUrl", out.safecast.baseUrl);
    out.safecast.latitude = coordinate(settings, "latitude", 90);
    out.safecast.longitude = coordinate(settings, "longitude", 180);
    out.safecast.deviceId = text(settings, "deviceId");
    settings.endGroup();
    return out;
}

void saveSinkConfigs(const SinkConfigs& in) {
    QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
    auto put = [&settings](const char* key, const std::string& value) {
        settings.setValue(key, QString::fromStdString(value));
    };
    settings.beginGroup("Influx");
    settings.setValue("enabled", in.influx.enabled);
    put("writeUrl", in.influx.writeUrl);
    put("user", in.influx.user);
    put("caFile", in.influx.caFile);
    settings.endGroup();
    settings.beginGroup("Radmon");
    settings.setValue("enabled", in.radmon.enabled);
    put("baseUrl", in.radmon.baseUrl);
    put("user", in.radmon.user);
    settings.endGroup();
    settings.beginGroup("GMCmap");
    settings.setValue("enabled", in.gmcmap.enabled);
    put("baseUrl", in.gmcmap.baseUrl);
    put("accountId", in.gmcmap.accountId);
    put("deviceId", in.gmcmap.deviceId);
    settings.endGroup();
    settings.beginGroup("Safecast");
    settings.setValue("enabled", in.safecast.enabled);
    put("baseUrl", in.safecast.baseUrl);
    setCoordinate(settings, "latitude", in.safecast.latitude);
    setCoordinate(settings, "longitude", in.safecast.longitude);
    put("deviceId", in.safecast.deviceId);
    settings.endGroup();
}

}  // namespace vadrel::publishing
