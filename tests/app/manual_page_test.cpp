// SPDX-License-Identifier: GPL-3.0-or-later
// The manual page describes the command line that --help and --version print.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/command_line.h"

namespace vadrel::app {
namespace {

std::string readManualPage() {
    std::ifstream in(VADREL_MANUAL_PAGE);
    EXPECT_TRUE(in) << "cannot read " << VADREL_MANUAL_PAGE;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text of a roff line without its font escapes, with "\-" as "-".
std::string plainRoff(std::string line) {
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    return std::regex_replace(line, std::regex(R"(\\-)"), "-");
}

// "/COM<n>" → "/COM", "/PORT=<port>" → "/PORT", "--help" → "--help".
std::string switchName(const std::string& token) {
    return token.substr(0, token.find_first_of("<=[ "));
}

// The lines of one ".SH" section.
std::vector<std::string> section(const std::vector<std::string>& page, const std::string& name) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : page) {
        if (line.starts_with(".SH "))
            inside = line == ".SH " + name;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

// The switches that the OPTIONS section describes: the first word of each ".TP" item.
std::set<std::string> manualOptions(const std::vector<std::string>& page) {
    std::set<std::string> names;
    const std::vector<std::string> options = section(page, "OPTIONS");
    for (size_t i = 0; i + 1 < options.size(); ++i) {
        if (options[i] != ".TP") continue;
        std::istringstream item(plainRoff(options[i + 1]));
        std::string macro, first;
        item >> macro >> first;
        names.insert(switchName(first));
    }
    return names;
}

// The switches that --help lists: the first word of each line indented by two blanks.
std::set<std::string> helpOptions() {
    std::set<std::string> names;
    for (const std::string& line : linesOf(informationRequest({"--help"}))) {
        static const std::regex optionLine(R"(^  ([/-][^ ]+))");
        if (std::smatch m; std::regex_search(line, m, optionLine)) names.insert(switchName(m[1]));
    }
    return names;
}

TEST(ManualPage, DescribesEverySwitchThatHelpLists) {
    const std::vector<std::string> page = linesOf(readManualPage());
    const std::set<std::string> help = helpOptions();
    ASSERT_TRUE(help.contains("/PORT") && help.contains("--version")) << "help text not parsed";

    const std::set<std::string> manual = manualOptions(page);
    for (const std::string& name : help)
        EXPECT_TRUE(manual.contains(name)) << name << " is in --help but not in OPTIONS";
    for (const std::string& name : manual)
        EXPECT_TRUE(help.contains(name)) << name << " is in OPTIONS but not in --help";

}

// A form of the command line: its switches in order, each optional or not.
using Form = std::vector<std::pair<std::string, bool>>;

// The forms of --help's usage: "Usage: vadrel-terminal …", further forms and continuation lines
// below it, up to the first empty line.
std::vector<Form> helpForms() {
    std::vector<Form> forms;
    for (const std::string& line : linesOf(informationRequest({"--help"}))) {
        if (line.empty()) break;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            if (word == "Usage:") continue;
            if (word == "vadrel-terminal") {
                forms.emplace_back();
                continue;
            }
            const bool optional = word.starts_with('[');
            if (optional) word = word.substr(1);
            if (word.ends_with(']')) word.pop_back();
            if (forms.empty() || !(word.starts_with('/') || word.starts_with('-'))) continue;
            forms.back().emplace_back(switchName(word), optional);
        }
    }
    return forms;
}

// The forms of the SYNOPSIS: ".B vadrel-terminal" starts one; ".RB [ /X …]" is an optional
// switch, a switch in a ".B" or ".BR" line a required one.
std::vector<Form> synopsisForms(const std::vector<std::string>& page) {
    std::vector<Form> forms;
    for (const std::string& raw : section(page, "SYNOPSIS")) {
        const std::string line = plainRoff(raw);
        std::istringstream words(line);
        std::string macro;
        words >> macro;
        if (line == ".B vadrel-terminal") {
            forms.emplace_back();
            continue;
        }
        if (forms.empty()) continue;
        if (macro == ".RB" && line.starts_with(".RB [ ")) {
            std::string bracket, name;
            words >> bracket >> name;
            forms.back().emplace_back(switchName(name), true);
        } else if (macro == ".B" || macro == ".BR") {
            for (std::string word; words >> word;)
                if (word.starts_with('/') || word.starts_with('-'))
                    forms.back().emplace_back(switchName(word), false);
        }
    }
    return forms;
}

TEST(ManualPage, TheSynopsisHasTheFormsOfHelp) {
    const std::vector<Form> help = helpForms();
    ASSERT_EQ(help.size(), 3u) << "help's usage not parsed";
    EXPECT_EQ(synopsisForms(linesOf(readManualPage())), help);
}

TEST(ManualPage, CarriesTheVersionThatVersionPrints) {
    const std::string version = informationRequest({"--version"});
    ASSERT_FALSE(version.empty());
    const std::string header = linesOf(readManualPage()).at(0);
    EXPECT_NE(header.find('"' + version.substr(0, version.size() - 1) + '"'), std::string::npos)
        << "the .TH line \"" << header << "\" does not name " << version;
}

}  // namespace
}  // namespace vadrel::app
