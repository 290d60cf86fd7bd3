// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The publishing settings kept in the program's settings file: group "Publishing" for what all
// sinks share (station, backlog), "MQTT" for the broker. Qt Core only: the headless recorder
// reads them too. Passwords are never kept here (secrets file).
#include "publishing/publishing_settings.h"

namespace vadrel::publishing {

PublishingSettings loadPublishingSettings();
void savePublishingSettings(const PublishingSettings& settings);

}  // namespace vadrel::publishing
