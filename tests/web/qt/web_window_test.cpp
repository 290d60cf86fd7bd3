// SPDX-License-Identifier: GPL-3.0-or-later
// The web page of the window: off unless its kept setting says on; then the window's run is on
// the page once its rows are on the disk. Its settings section refuses an open address without
// a token file.
#include <QSettings>

#include "serial/simulated_tube.h"
#include "statistics/qt/statistics_settings.h"
#include "statistics/qt/statistics_window.h"
#include "support/window_fixture.h"
#include "web/http_client.h"
#include "web/qt/web_section.h"
#include "web/qt/web_settings_box.h"

namespace vadrel::testing {
namespace {

class WebWindowTest : public SimWindowTest {};

TEST_F(WebWindowTest, OffUnlessSwitchedOn) {
    start({"/PORT=SIM600R"});
    EXPECT_EQ(form->webPart()->port(), 0);
}

TEST_F(WebWindowTest, TheWindowsRunIsOnThePage) {
    web::saveWebSettings({.enabled = true, .address = "127.0.0.1:0", .tokenFile = {}});
    start({"/PORT=SIM600R"});
    const uint16_t port = form->webPart()->port();
    ASSERT_NE(port, 0);
    form->eIntervall->setText("500");
    form->bLogCtl->click();
    web::testing::Reply state;
    ASSERT_TRUE(processUntil(
        [&] {
            state = web::testing::get(port, "/api/state");
            return state.status == 200 && state.body.find("\"row\":2,") != std::string::npos;
        },
        30000))
        << state.status << " " << state.body;
    // SIM600R pulses every 100 ms: 5 in a 500 ms interval, one more or less at its edges.
    const auto at = state.body.find("\"pulses\":");
    ASSERT_NE(at, std::string::npos) << state.body;
    EXPECT_NEAR(std::stoi(state.body.substr(at + 9)), 5, 1) << state.body;
    const std::string run = form->runRecording()->writer().currentPath();
    const std::string name = run.substr(run.rfind('/') + 1);
    EXPECT_NE(state.body.find("\"run\":\"" + name.substr(0, name.size() - 4) + "\""),
              std::string::npos)
        << state.body;
    EXPECT_NE(web::testing::get(port, "/api/recordings").body.find(name), std::string::npos);
    auto station = web::testing::get(port, "/api/station");
    EXPECT_NE(station.body.find("\"port\":\"SIM600R\",\"interval_ms\":500"), std::string::npos)
        << station.body;
}

TEST_F(WebWindowTest, ANewRunTakesTheTubeChosenInTheStatistics) {
    web::saveWebSettings({.enabled = true, .address = "127.0.0.1:0", .tokenFile = {}});
    start({"/PORT=SIM600R"});
    const uint16_t port = form->webPart()->port();
    ASSERT_NE(port, 0);
    form->eIntervall->setText("300");
    auto newestSays = [&](const std::string& text) {
        return processUntil(
            [&] {
                return web::testing::get(port, "/api/state").body.find(text) != std::string::npos;
            },
            30000);
    };
    form->bLogCtl->click();
    ASSERT_TRUE(newestSays("\"tube\":\"SBM-20\"")) << "the default tube";
    form->bLogCtl->click();
    form->showStatisticsAction->trigger();
    form->statistics().window()->tubeBox->setCurrentText("J305");
    form->bLogCtl->click();
    EXPECT_TRUE(newestSays("\"tube\":\"J305\",\"cpm_per_usv_h\":135"))
        << web::testing::get(port, "/api/state").body;
}

TEST_F(WebWindowTest, SwitchedOnInThePublishingDialog) {
    start({"/PORT=SIM600R"});
    form->publishingAction->trigger();
    publishing::PublishingDialog* dialog = form->publishing().dialog();
    ASSERT_NE(dialog, nullptr);
    web::WebSection* section = nullptr;
    for (publishing::SinkSection* s : dialog->sections)
        if (auto* web = dynamic_cast<web::WebSection*>(s)) section = web;
    ASSERT_NE(section, nullptr) << "a Webseite tab";
    EXPECT_EQ(section->title(), "Webseite");
    EXPECT_FALSE(section->box()->enabled()->isChecked()) << "off by default";

    section->box()->enabled()->setChecked(true);
    section->box()->address()->setText("0.0.0.0:0");
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible()) << "no token file: the dialog stays open";
    EXPECT_EQ(form->webPart()->port(), 0);

    section->box()->address()->setText("127.0.0.1:0");
    dialog->accept();
    EXPECT_FALSE(dialog->isVisible());
    const uint16_t port = form->webPart()->port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(web::testing::get(port, "/api/station").status, 200);
    EXPECT_TRUE(web::loadWebSettings().enabled) << "kept";

    form->publishingAction->trigger();
    section->box()->enabled()->setChecked(false);
    dialog->accept();
    EXPECT_EQ(form->webPart()->port(), 0) << "switched off again";
}

TEST(WebSettingsBox, KeepsItsValuesAndRefusesAnOpenAddressWithoutAToken) {
    web::WebSettingsBox box;
    EXPECT_FALSE(box.settings().enabled) << "off by default";
    EXPECT_EQ(box.problem(), "");
    struct Case {
        web::WebSettings settings;
        bool fine;
    };
    const Case cases[] = {
        {{true, "127.0.0.1:8090", ""}, true},
        {{true, "0.0.0.0:8090", ""}, false},
        {{true, "0.0.0.0:8090", "/home/a/token"}, true},
        {{true, "localhost:8090", ""}, false},
        {{true, "127.0.0.1:99999", ""}, false},
        {{false, "kaputt", ""}, true},
    };
    for (const Case& c : cases) {
        box.setSettings(c.settings);
        EXPECT_EQ(box.settings(), c.settings) << c.settings.address;
        EXPECT_EQ(box.problem().isEmpty(), c.fine) << c.settings.address;
    }
}

}  // namespace
}  // namespace vadrel::testing
