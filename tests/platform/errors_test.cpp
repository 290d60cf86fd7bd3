// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the error box shows: the application's title and the closing period.
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vadrel {
namespace {

struct TitleCase {
    std::string path, title;
    friend void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.path; }
};
class ApplicationTitleTest : public ::testing::TestWithParam<TitleCase> {};
TEST_P(ApplicationTitleTest, NameCutAtFirstDotRestLowerCase) {
    EXPECT_EQ(applicationTitle(GetParam().path), GetParam().title);
}
INSTANTIATE_TEST_SUITE_P(Paths, ApplicationTitleTest,
                         ::testing::Values(TitleCase{"/usr/bin/vadrel-terminal", "vadrel-terminal"},
                                           TitleCase{"build/app/VADREL.Terminal.bin", "Vadrel"},
                                           TitleCase{"Gm", "Gm"}, TitleCase{".hidden", ""},
                                           TitleCase{"/opt/ZÄHLER", "Zähler"},
                                           TitleCase{"ÄÖÜ.exe", "Äöü"},
                                           TitleCase{"ΓΕΙΓΕΡ", "Γειγερ"},
                                           TitleCase{"A\xFF\xC4"
                                                     "B",
                                                     "A\xFF\xC4"
                                                     "b"}));

struct PeriodCase {
    std::string text, shown;
    friend void PrintTo(const PeriodCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};
class ClosingPeriodTest : public ::testing::TestWithParam<PeriodCase> {};
TEST_P(ClosingPeriodTest, AppendsOnlyAfterCharactersAbovePoint) {
    EXPECT_EQ(withClosingPeriod(GetParam().text), GetParam().shown);
}
INSTANTIATE_TEST_SUITE_P(
    Texts, ClosingPeriodTest,
    ::testing::Values(PeriodCase{"Floating point overflow", "Floating point overflow."},
                      PeriodCase{"value 7", "value 7."}, PeriodCase{"list:", "list:."},
                      PeriodCase{"done.", "done."}, PeriodCase{"stop!", "stop!"},
                      PeriodCase{"(-1)", "(-1)"}, PeriodCase{"'x'", "'x'"},
                      PeriodCase{"trailing ", "trailing "}, PeriodCase{"", ""}));

}  // namespace
}  // namespace vadrel
