// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/data_file.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/line_store.h"
#include "support/temp_dir.h"
#include "support/fake_series.h"
#include "support/recording_messages.h"

namespace vadrel::files {
namespace {

using vadrel::testing::FakeSeries;
using vadrel::testing::RecordingMessages;
using vadrel::testing::TempDir;
using vadrel::testing::writeBytes;

struct ValueCase {
    std::string line;
    ValueResult result;
    double value = 0;
};

TEST(ParseValueLine, TokenRulesOfADataSection) {
    const ValueCase cases[] = {
        {"0,12", ValueResult::ok, 0.12},
        {"0.15 14:02:11", ValueResult::ok, 0.15},
        {"1,5E-2", ValueResult::ok, 0.015},
        {"  0,5 \r", ValueResult::ok, 0.5},
        {"\t0,5\t", ValueResult::ok, 0.5},
        {"\x01-,5", ValueResult::ok, -0.5},
        {"0,5 rest, with, commas", ValueResult::ok, 0.5},
        {"1 2", ValueResult::ok, 1},
        {"+1e3", ValueResult::ok, 1000},
        {"7E+2 x", ValueResult::ok, 700},
        {".", ValueResult::ok, 0},
        {",", ValueResult::ok, 0},
        {"1,", ValueResult::ok, 1},
        {"", ValueResult::invalid},
        {"   ", ValueResult::invalid},
        {"\t", ValueResult::invalid},
        {"1,2,3", ValueResult::invalid},
        {",,", ValueResult::invalid},
        {"1,5.0", ValueResult::invalid},
        {"1\t2", ValueResult::invalid},
        {"0,5\t14:02", ValueResult::invalid},
        {"1E", ValueResult::invalid},
        {"E", ValueResult::invalid},
        {"[DATA]", ValueResult::invalid},
        {"\xC2\xA0"
         "5",
         ValueResult::invalid},
        {"12 345", ValueResult::ok, 12},
        {"1E400", ValueResult::overflow},
        {"-1,0E400 x", ValueResult::overflow},
        {"1E-400", ValueResult::ok, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line: \"" + c.line + "\"");
        double value = -777;
        ASSERT_EQ(parseValueLine(c.line, value), c.result);
        if (c.result == ValueResult::ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ParseValueLine, LongTokensAreReadWhole) {
    // More digits than any fixed buffer or the view's 4096-character line limit.
    const std::string digits = "1," + std::string(4999, '0') + "1E1";
    double value = 0;
    ASSERT_EQ(parseValueLine(digits, value), ValueResult::ok);
    EXPECT_EQ(value, 10.0);
    const std::string wide = "1" + std::string(5000, '0') + "E-5000 tail";
    ASSERT_EQ(parseValueLine(wide, value), ValueResult::ok);
    EXPECT_EQ(value, 1.0);
}

// strtod's value of a token of the value syntax, "," read as the point.
double strtodValue(std::string token) {
    std::replace(token.begin(), token.end(), ',', '.');
    const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    const double value = strtod_l(token.c_str(), nullptr, c);
    freelocale(c);
    return value;
}

TEST(ParseValueLine, ShortFormsRoundExactlyLikeStrtod) {
    // Lines of up to 19 digits without an exponent take an arithmetic shortcut; at its limits
    // (19 digits, a mantissa of 2^53) and beyond, the value must still be strtod's.
    const std::string tokens[] = {
        "9007199254740992",
        "9007199254740993",
        "9007199254740993,0",
        "900719925474099,3",
        "0.9007199254740993",
        "9007199254740991.5",
        "1234567890123456789",
        "12345678901234567890",
        "0,1234567890123456789",
        "0.12345678901234567891",
        "0000000000000000001",
        "00000000000000000001",
        ",0000000000000000001",
        "-0,000000000000000001",
        "18446744073709551615",
        "18446744073709551616",
        "9999999999999999999",
        "99999999999999999999,",
        "+0,3",
        "-7.",
        ",5",
        "0,1",
        "0.00001",
        "4503599627370497,5",
    };
    for (const std::string& token : tokens) {
        for (const char* around : {"%", "  %\r", "\t%", "% rest, 1,2", "\x01%\t \t"}) {
            std::string line = around;
            line.replace(line.find('%'), 1, token);
            SCOPED_TRACE("line: \"" + line + "\"");
            double value = 0;
            ASSERT_EQ(parseValueLine(line, value), ValueResult::ok);
            EXPECT_EQ(value, strtodValue(token));
        }
    }
    double negativeZero = 0;
    ASSERT_EQ(parseValueLine("-0,000", negativeZero), ValueResult::ok);
    EXPECT_TRUE(std::signbit(negativeZero));

    std::mt19937_64 random(11);
    for (int round = 0; round < 100000; ++round) {
        std::string token = round % 3 == 0 ? "-" : "";
        const int digits = 1 + static_cast<int>(random() % 21);
        const int point = static_cast<int>(random() % (digits + 2)) - 1;  // -1: none
        for (int k = 0; k < digits; ++k) {
            if (k == point) token += round % 2 ? ',' : '.';
            token += static_cast<char>('0' + random() % 10);
        }
        if (point == digits) token += ',';
        SCOPED_TRACE(token);
        double value = 0;
        ASSERT_EQ(parseValueLine(token + "\r", value), ValueResult::ok);
        ASSERT_EQ(value, strtodValue(token));
    }
}

// What loading a text charts: the points, the message boxes, and whether it overflowed.
struct LoadCase {
    const char* name;
    std::string text;
    std::optional<std::vector<double>> values;  // nullopt: the previous bars stay
    int wrongValueMessages = 0;
    bool overflow = false;
};

TEST(ScanAndChartData, ChartsTheSectionBehindTheMarker) {
    const std::vector<double> previous{9, 8};
    const LoadCase cases[] = {
        {"example", "any text\r\n[DATA]\r\n0,12\r\n0.15 14:02:11\r\n1,5E-2\r\n",
         std::vector<double>{0.12, 0.15, 0.015}},
        {"no marker", "12\n0,5\n[data]\n [DATA]\n[DATA] \n", std::nullopt},
        {"empty text", "", std::nullopt},
        {"marker is the last line", "head\n[DATA]", std::vector<double>{}},
        {"marker with trailing break", "head\n[DATA]\n", std::vector<double>{}},
        {"lines before the marker are not values", "x,y,z\n\t\n[DATA]\n1\n",
         std::vector<double>{1}},
        {"empty line in the section", "[DATA]\n1\n2\n\n3\n", std::vector<double>{1, 2}, 1},
        {"second marker is a bad value", "[DATA]\n1\n[DATA]\n2\n", std::vector<double>{1}, 1},
        {"bad first value", "[DATA]\nx\n1\n", std::vector<double>{}, 1},
        {"overflow keeps the earlier values", "[DATA]\n1\n2\n1E400\n3\n", std::vector<double>{1, 2},
         0, true},
        {"mixed line breaks", "[DATA]\r1\r\n2\n3", std::vector<double>{1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMessages box;
        LineStore memo;
        memo.setText(c.text);
        FakeSeries series;
        for (double y : previous) series.addY(y);
        if (c.overflow) {
            EXPECT_THROW(scanAndChartData(memo, series), OverflowError);
        } else {
            EXPECT_NO_THROW(scanAndChartData(memo, series));
        }
        const std::vector<double> expected = c.values.value_or(previous);
        EXPECT_EQ(series.ys, expected);
        std::vector<double> indices;
        for (std::size_t i = 0; i < expected.size(); ++i) indices.push_back(double(i));
        EXPECT_EQ(series.xs, indices);
        EXPECT_EQ(box.messages,
                  std::vector<std::string>(static_cast<std::size_t>(c.wrongValueMessages),
                                           "oops, wrong value in data"));
        EXPECT_TRUE(box.errors.empty());
    }
}

TEST(Logindata, ReturnsTheLinesItConsumed) {
    RecordingMessages box;
    LineStore memo;
    memo.setText("a\n[DATA]\n1\n2\n3");
    FakeSeries series;
    EXPECT_EQ(logindata(memo, series, 2), 3u);
    EXPECT_EQ(series.ys, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(logindata(memo, series, 5), 0u);
    EXPECT_EQ(series.count(), 0u);
    // A bad line ends the load at the last line, whatever was consumed.
    EXPECT_EQ(logindata(memo, series, 0), 5u);
    EXPECT_EQ(box.messages.size(), 1u);
}

TEST(ScanAndChartData, ReadsTheFileLinesNotWrappedPieces) {
    // A line far wider than any view: one value, its remainder ignored.
    RecordingMessages box;
    LineStore memo;
    memo.setText("[DATA]\n0,25 " + std::string(10000, 'x') + "\n" + std::string(6000, ' ') +
                 "0,5\n");
    FakeSeries series;
    scanAndChartData(memo, series);
    EXPECT_EQ(series.ys, (std::vector<double>{0.25, 0.5}));
    EXPECT_TRUE(box.messages.empty());
}

class ReadDataFile : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(ReadDataFile, ReadsAndDecodesTheWholeFile) {
    const std::string path = dir.file("data.txt");
    writeBytes(path,
               "Messung \xFC"
               "ber Nacht\r\n[DATA]\r\n0,5\r\n");
    EXPECT_EQ(readDataFileText(path),
              "Messung \xC3\xBC"
              "ber Nacht\r\n[DATA]\r\n0,5\r\n");
    writeBytes(path, std::string("[DATA]\n1\n\0\n2\n", 12));
    EXPECT_EQ(readDataFileText(path), "[DATA]\n1\n");
    writeBytes(path, "");
    EXPECT_EQ(readDataFileText(path), "");
}

TEST_F(ReadDataFile, LargerThanAChunkStaysExact) {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += std::to_string(i) + "\r\n";
    const std::string path = dir.file("big.txt");
    writeBytes(path, text);
    EXPECT_EQ(readDataFileText(path), text);
}

TEST_F(ReadDataFile, AFileThatReportsNoSizeIsReadWhole) {
    // Files of /proc are regular files of size 0 that still have text.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string expected = bytes.substr(0, bytes.find('\0'));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(readDataFileText("/proc/self/cmdline"), expected);
}

struct OpenFailure {
    const char* name;
    std::string path;
    std::string reason;
};

TEST_F(ReadDataFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const OpenFailure cases[] = {
        {"missing", dir.file("missing.txt"), "No such file or directory"},
        {"empty name", "", "No such file or directory"},
        {"folder", dir.path().string(), "Is a directory"},
        {"fifo without writer", fifo, "Not a regular file"},
        {"endless device", "/dev/zero", "Not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readDataFileText(c.path);
            ADD_FAILURE() << "no error";
        } catch (const FileOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + c.path + "\". " + c.reason);
        }
    }
}

TEST_F(ReadDataFile, TextBeyondTheCapacityIsRefused) {
    const std::string path = dir.file("data.txt");
    writeBytes(path, "0123456789");
    EXPECT_EQ(readDataFileText(path, 10), "0123456789");
    writeBytes(path, "0123456789A");
    EXPECT_THROW(readDataFileText(path, 10), MemoCapacityError);
    // What counts is the text: bytes behind a NUL do not, a decoding that grows does.
    writeBytes(path, std::string("0123\0", 5) + std::string(100, 'x'));
    EXPECT_EQ(readDataFileText(path, 10), "0123");
    writeBytes(path, "\xFC\xFC\xFC\xFC\xFC\xFC");
    EXPECT_THROW(readDataFileText(path, 10), MemoCapacityError);
}

}  // namespace
}  // namespace vadrel::files
