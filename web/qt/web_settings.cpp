// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/qt/web_settings.h"

#include <QSettings>

#include "statistics/qt/statistics_settings.h"

namespace vadrel::web {

WebSettings loadWebSettings() {
    QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
    settings.beginGroup("Web");
    WebSettings out;
    out.enabled = settings.value("enabled", false).toBool();
    const QString address = settings.value("address").toString();
    if (!address.isEmpty()) out.address = address.toStdString();
    out.tokenFile = settings.value("tokenFile").toString().toStdString();
    return out;
}

void saveWebSettings(const WebSettings& in) {
    QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
    settings.beginGroup("Web");
    settings.setValue("enabled", in.enabled);
    settings.setValue("address", QString::fromStdString(in.address));
    settings.setValue("tokenFile", QString::fromStdString(in.tokenFile));
}

}  // namespace vadrel::web
