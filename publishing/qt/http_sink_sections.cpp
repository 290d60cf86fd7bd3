// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/qt/http_sink_sections.h"

#include <QVBoxLayout>

#include "publishing/qt/sink_settings.h"
#include "publishing/qt/sink_settings_widget.h"

namespace vadrel::publishing {

namespace {

class HttpSinkSection final : public SinkSection {
  public:
    HttpSinkSection(QWidget* parent, SinkSettingsWidget* (*make)(QWidget*)) : SinkSection(parent) {
        auto* layout = new QVBoxLayout(this);
        form_ = make(this);
        layout->addWidget(form_);
        layout->addStretch(1);
    }
    // The tab's text: the form's title up to a " /" (so "InfluxDB / VictoriaMetrics" is
    // "InfluxDB").
    QString title() const override { return form_->title().section(" /", 0, 0); }
    void load() override { loadSinkSettings({form_}, defaultSecretsPath()); }
    QString save() override { return saveSinkSettings({form_}, defaultSecretsPath()); }

  private:
    SinkSettingsWidget* form_;
};

// The kept settings with only the one sink that `keep` leaves switched on.
SinkKind httpSinkKind(SinkSettingsWidget* (*make)(QWidget*), void (*keep)(SinkConfigs&)) {
    SinkKind kind;
    kind.section = [make](QWidget* parent) -> SinkSection* {
        return new HttpSinkSection(parent, make);
    };
    kind.sink = [keep](const SinkContext& context, std::string& problem) -> std::unique_ptr<Sink> {
        SinkConfigs configs = loadSinkConfigs();
        keep(configs);
        std::vector<std::string> problems;
        auto sinks = makeSinks(configs, context.secrets, problems);
        if (!problems.empty()) problem = problems.back();
        return sinks.empty() ? nullptr : std::move(sinks.front());
    };
    return kind;
}

}  // namespace

SinkKind influxSinkKind() {
    return httpSinkKind(newInfluxSettingsWidget, [](SinkConfigs& c) {
        c.radmon.enabled = c.gmcmap.enabled = c.safecast.enabled = false;
    });
}

SinkKind radmonSinkKind() {
    return httpSinkKind(newRadmonSettingsWidget, [](SinkConfigs& c) {
        c.influx.enabled = c.gmcmap.enabled = c.safecast.enabled = false;
    });
}

SinkKind gmcmapSinkKind() {
    return httpSinkKind(newGmcmapSettingsWidget, [](SinkConfigs& c) {
        c.influx.enabled = c.radmon.enabled = c.safecast.enabled = false;
    });
}

SinkKind safecastSinkKind() {
    return httpSinkKind(newSafecastSettingsWidget, [](SinkConfigs& c) {
        c.influx.enabled = c.radmon.enabled = c.gmcmap.enabled = false;
    });
}

}  // namespace vadrel::publishing
