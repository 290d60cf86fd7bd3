// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/line_store.h"
#include "platform/textconv.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vadrel {
namespace {

// The rule, one character at a time: a line ends at CR, LF or CR LF; text after the last break
// is a line of its own.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            line += text[i];
            continue;
        }
        lines.push_back(line);
        line.clear();
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    if (!text.empty() && text.back() != '\r' && text.back() != '\n') lines.push_back(line);
    return lines;
}

void expectLines(const LineStore& store, std::string_view text) {
    const std::vector<std::string> expected = splitLines(text);
    ASSERT_EQ(store.count(), expected.size());
    std::size_t end = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(store.line(i), expected[i]) << "line " << i;
        end += expected[i].size();
        ASSERT_EQ(store.lineEnd(i), end) << "line " << i;
    }
    EXPECT_EQ(store.textBytes(), end);
}

TEST(LineStore, SetTextSplitsAtBreaksAnywhereInItsBlocks) {
    // The text is taken in blocks of bytes; a break may fall at any place in a block, a CR LF
    // may straddle two, and a line may span several.
    for (std::size_t at = 0; at < 200; ++at) {
        SCOPED_TRACE(at);
        for (const char* breakText : {"\r\n", "\r", "\n", "\n\r", "\r\r\n\n"}) {
            const std::string text = std::string(at, 'a') + breakText + std::string(90, 'b');
            LineStore store;
            store.setText(text);
            expectLines(store, text);
        }
    }
    std::mt19937 random(3);
    const std::string alphabet[] = {"ab", "ab\r", "a\n", "\r\n", "x\r\n", "\xC3\xBC \t"};
    for (int round = 0; round < 3000; ++round) {
        const std::string& letters = alphabet[round % std::size(alphabet)];
        std::string text(random() % 400, ' ');
        for (char& c : text) c = letters[random() % letters.size()];
        SCOPED_TRACE(testing::PrintToString(text));
        LineStore store;
        store.setText(text);
        expectLines(store, text);
    }
}

TEST(LineStore, SetTextReplacesAndAddAppends) {
    LineStore store;
    store.add("old");
    store.setText("one\r\ntwo");
    store.add("three");
    expectLines(store, "one\ntwo\nthree");
    store.setText("");
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(store.textBytes(), 0u);
    store.add("");
    ASSERT_EQ(store.count(), 1u);
    EXPECT_EQ(store.line(0), "");
}

// Lines added one by one are kept packed where they are a pulse's or a tick's line; each must
// come back byte for byte, in any order of reading, across blocks, beside lines that only look
// like those.
TEST(LineStore, AddedLinesComeBackExactlyPackedOrNot) {
    const std::string nearMisses[] = {"",
                                      "oops, Error setting EventMask",
                                      "0 0",
                                      "1 0,5",
                                      "1 0.5",
                                      "5 1E-5",
                                      "6 1,42857142857143E-8",
                                      "7 1E15",
                                      "8 1,5E20",
                                      "9 -0,5",
                                      "007 1",
                                      "1 01",
                                      "1 0,50",
                                      "1 ,5",
                                      "1 5,",
                                      "1 1e5",
                                      "1 2,5E",
                                      "1 E5",
                                      "1 1E+5",
                                      "1 1E05",
                                      "12 3,4 5",
                                      "1  2",
                                      "-3 2",
                                      "-0 1",
                                      "99999999999999999999 1",
                                      "1 12345678901234567890",
                                      "1 0,000099999",
                                      "1 123456789012345,6",
                                      "1 100000000000000",
                                      "1 1000000000000000",
                                      "1 0x5",
                                      "\xC3\xBC",
                                      "3:57 12",
                                      "1:-2147483646 4",
                                      "1:2 -3",
                                      "1: 2",
                                      "1:2  3",
                                      "1:2",
                                      ":1 2",
                                      "1:2 3:4",
                                      "2147483647 0,001",
                                      "-2147483648 0,001",
                                      "3:57 12 ",
                                      " 3:57 12"};
    std::mt19937_64 random(11);
    std::vector<std::string> expected;
    int64_t pulse = 0, tick = 0;
    for (int i = 0; i < 5000; ++i) {
        const auto pick = random() % 10;
        if (pick < 6) {
            // A run's pulse line: the next number, the seconds since the last pulse ended.
            const auto ns = static_cast<long double>(random() % 20'000'000'000);
            expected.push_back(intToStr(static_cast<int32_t>(++pulse)) + " " +
                               floatToStr(ns / 1e9L, pick == 0 ? '.' : ','));
        } else if (pick < 8) {
            expected.push_back(intToStr(static_cast<int32_t>(++tick)) + ":" +
                               intToStr(static_cast<int32_t>(pulse + random() % 3)) + " " +
                               intToStr(static_cast<int32_t>(random() % 30)));
        } else {
            expected.push_back(nearMisses[random() % std::size(nearMisses)]);
        }
    }
    for (const bool afterText : {false, true}) {
        SCOPED_TRACE(afterText ? "after setText" : "added only");
        LineStore store;
        std::vector<std::string> lines = expected;
        if (afterText) {
            store.setText("loaded\r\nfile");
            lines.insert(lines.begin(), {"loaded", "file"});
        }
        for (std::size_t i = afterText ? 2 : 0; i < lines.size(); ++i) store.add(lines[i]);
        std::size_t end = 0;
        std::vector<std::size_t> ends;
        for (const std::string& line : lines) ends.push_back(end += line.size());
        ASSERT_EQ(store.count(), lines.size());
        EXPECT_EQ(store.textBytes(), end);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(store.line(i), lines[i]) << "line " << i;
            ASSERT_EQ(store.lineEnd(i), ends[i]) << "line " << i;
        }
        for (int n = 0; n < 3000; ++n) {
            const std::size_t i = random() % lines.size(), j = random() % lines.size();
            const std::string_view a = store.line(i), b = store.line(j);  // two views at once
            ASSERT_EQ(a, lines[i]) << "line " << i;
            ASSERT_EQ(b, lines[j]) << "line " << j;
        }
    }
}

TEST(LineStore, ClearEmptiesPackedLinesToo) {
    LineStore store;
    for (int i = 1; i <= 1000; ++i) store.add(std::to_string(i) + " 0,5");
    store.clear();
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(store.textBytes(), 0u);
    store.add("1 0,25");
    ASSERT_EQ(store.count(), 1u);
    EXPECT_EQ(store.line(0), "1 0,25");
    EXPECT_EQ(store.lineEnd(0), 6u);
}

TEST(SplitOffsets, OffsetsBeyondTheLowPartKeepTheirValue) {
    // The store's ends carry 32 bits; with 8 the same passing of multiples is seen on small
    // numbers: steps within one multiple, onto one, across several at once, and equal offsets.
    std::mt19937 random(9);
    SplitOffsets<uint8_t> offsets;
    std::vector<uint64_t> expected;
    uint64_t offset = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint64_t steps[] = {0, 1, 7, 255, 256, 256 - offset % 256, 1000};
        offset += steps[random() % std::size(steps)];
        offsets.push_back(offset);
        expected.push_back(offset);
    }
    ASSERT_EQ(offsets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(offsets[i], expected[i]) << i;
    offsets.clear();
    EXPECT_EQ(offsets.size(), 0u);
    offsets.push_back(3);
    EXPECT_EQ(offsets[0], 3u);
}

}  // namespace
}  // namespace vadrel
