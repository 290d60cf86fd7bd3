// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The web page as a tab of "Veröffentlichen...": its settings box; saving keeps the settings and
// applies them at once (the server starts, moves or stops). It sends nothing itself, so its
// kind makes no sink.
#include <functional>
#include <string>

#include "publishing/qt/sink_section.h"
#include "web/qt/web_settings_box.h"

namespace vadrel::web {

// Starts, moves or stops the server; empty, else why not (German).
using ApplyWebSettings = std::function<std::string(const WebSettings& settings)>;

class WebSection : public publishing::SinkSection {
    Q_OBJECT
  public:
    WebSection(QWidget* parent, ApplyWebSettings apply);
    QString title() const override { return QStringLiteral("Webseite"); }
    void load() override;
    QString save() override;
    WebSettingsBox* box() const { return box_; }

  private:
    WebSettingsBox* box_;
    ApplyWebSettings apply_;
};

publishing::SinkKind webSinkKind(ApplyWebSettings apply);

}  // namespace vadrel::web
