// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/qt/web_section.h"

#include <QVBoxLayout>

namespace vadrel::web {

WebSection::WebSection(QWidget* parent, ApplyWebSettings apply)
    : publishing::SinkSection(parent), box_(new WebSettingsBox(this)), apply_(std::move(apply)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box_);
    layout->addStretch();
}

void WebSection::load() {
    box_->setSettings(loadWebSettings());
}

QString WebSection::save() {
    if (const QString problem = box_->problem(); !problem.isEmpty()) return problem;
    const WebSettings settings = box_->settings();
    saveWebSettings(settings);
    return apply_ ? QString::fromStdString(apply_(settings)) : QString();
}

publishing::SinkKind webSinkKind(ApplyWebSettings apply) {
    return {
        .section = [apply](QWidget* parent) -> publishing::SinkSection* {
            return new WebSection(parent, apply);
        },
        .sink = [](const publishing::SinkContext&,
                   std::string&) { return std::unique_ptr<publishing::Sink>(); },
    };
}

}  // namespace vadrel::web
