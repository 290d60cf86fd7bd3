// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/text_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vadrel::files {
namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(DecodeText, KeepsUtf8AndReadsAnythingElseAsWindows1252) {
    const DecodeCase cases[] = {
        {"ascii", "[DATA]\r\n0,5\r\n", "[DATA]\r\n0,5\r\n"},
        {"empty", "", ""},
        {"utf-8 umlauts",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"utf-8 four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"utf-8 bom dropped",
         "\xEF\xBB\xBF"
         "abc",
         "abc"},
        {"bom inside kept", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        {"cp1252 umlauts",
         "Gr\xFC\xDF"
         "e \xC4\xD6\xDC",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xC3\x84\xC3\x96\xC3\x9C"},
        {"cp1252 euro", "\x80", "\xE2\x82\xAC"},
        {"cp1252 quotes", "\x84x\x93", "\xE2\x80\x9Ex\xE2\x80\x9C"},
        {"cp1252 y diaeresis", "\x9F", "\xC5\xB8"},
        {"cp1252 unassigned", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"cp1252 nbsp", "\xA0", "\xC2\xA0"},
        {"mixed is cp1252", "\xC3\xBC\xFC", "\xC3\x83\xC2\xBC\xC3\xBC"},
        {"bom of a cp1252 file", "\xEF\xBB\xBF\xFC", "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xBC"},
        {"overlong", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"overlong three bytes", "\xE0\x80\xAF", "\xC3\xA0\xE2\x82\xAC\xC2\xAF"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
        {"cut sequence at end", "ab\xC3", "ab\xC3\x83"},
        {"stray continuation", "\xBF", "\xC2\xBF"},
        {"nul ends the text", std::string("ab\0cd", 5), "ab"},
        {"bytes after nul ignored", std::string("\xC3\xBC\0\xFF", 4), "\xC3\xBC"},
        {"nul first", std::string("\0abc", 4), ""},
        {"utf-16 le", std::string("\xFF\xFE[\0D\0\xFC\0\xAC\x20", 10), "[D\xC3\xBC\xE2\x82\xAC"},
        {"utf-16 be", std::string("\xFE\xFF\0[\0D\0\xFC\x20\xAC", 10), "[D\xC3\xBC\xE2\x82\xAC"},
        {"utf-16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"utf-16 lone surrogate",
         std::string("\xFF\xFE\x3D\xD8"
                     "a\0",
                     6),
         "\xEF\xBF\xBD"
         "a"},
        {"utf-16 odd last byte",
         std::string("\xFF\xFE"
                     "a\0b",
                     5),
         "a\xEF\xBF\xBD"},
        {"utf-16 nul ends the text",
         std::string("\xFF\xFE"
                     "a\0\0\0b\0",
                     8),
         "a"},
        {"utf-16 bom only", "\xFF\xFE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeText(c.bytes), c.text);
        std::string owned = c.bytes;
        EXPECT_EQ(decodeText(std::move(owned)), c.text) << "taking over the bytes";
    }
}

TEST(DecodeText, FindsAForeignByteAnywhereInLongAsciiText) {
    // The ASCII scan goes by words; a single high byte in any position must be seen.
    const std::string ascii(37, 'a');
    for (std::size_t at = 0; at < ascii.size(); ++at) {
        SCOPED_TRACE(at);
        std::string bytes = ascii;
        bytes[at] = '\xFC';
        std::string expected = ascii;
        expected.replace(at, 1, "\xC3\xBC");
        EXPECT_FALSE(isValidUtf8(bytes));
        EXPECT_EQ(decodeText(bytes), expected);
    }
}

}  // namespace
}  // namespace vadrel::files
