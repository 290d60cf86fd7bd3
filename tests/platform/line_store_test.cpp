#include "platform/line_store.h"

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
