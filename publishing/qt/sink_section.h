// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a sink takes part in the window: a section of the "Veröffentlichen" dialog (a tab of its
// own that keeps its settings in its own group of the settings file) and a way to make the sink
// from what is kept. A new sink adds one SinkKind to PublishingPart; nothing else changes.
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "publishing/publishing_settings.h"
#include "publishing/secrets.h"
#include "publishing/sink.h"

namespace vadrel::publishing {

// What every sink is made with.
struct SinkContext {
    PublishingSettings shared;  // the station and the backlog (group "Publishing")
    std::string station;        // stationOf(shared)
    int32_t intervalMs = 1000;
    const Secrets& secrets;
};

class SinkSection : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    // The tab's text.
    virtual QString title() const = 0;
    // The fields from the settings file (and whether a secret is kept).
    virtual void load() = 0;
    // The fields into the settings file (a secret into the secrets file); empty, else what is
    // wrong (German): the dialog then stays open on this tab.
    virtual QString save() = 0;
    // The station id the dialog shows, for a connection test before it is saved.
    std::function<std::string()> station;
};

struct SinkKind {
    std::function<SinkSection*(QWidget* parent)> section;
    // The sink as kept; null when it is switched off or cannot work (then `problem` says why).
    std::function<std::unique_ptr<Sink>(const SinkContext& context, std::string& problem)> sink;
};

}  // namespace vadrel::publishing
