// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/textconv.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "platform/errors.h"

namespace vadrel {
namespace {

struct IntCase {
    std::string text;
    std::optional<int32_t> expected;  // nullopt: not an integer
};

TEST(StrToInt, AcceptsExactlyTheIntegerForms) {
    const IntCase cases[] = {
        {"0", 0},
        {"123", 123},
        {"+5", 5},
        {"-5", -5},
        {"007", 7},
        {"0000000000000000000012", 12},
        {"   42", 42},
        {"\t\r\n 7", 7},
        {" -8", -8},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"+2147483647", INT32_MAX},
        {"$FF", 255},
        {"$ff", 255},
        {"x10", 16},
        {"X10", 16},
        {"0x10", 16},
        {"0X1f", 31},
        {"$00000001", 1},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"-$10", -16},
        {"-$FFFFFFFF", 1},
        {"-0x80000000", INT32_MIN},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"12 ", std::nullopt},
        {"12\t", std::nullopt},
        {"1 2", std::nullopt},
        {"- 5", std::nullopt},
        {"++5", std::nullopt},
        {"12a", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"$", std::nullopt},
        {"x", std::nullopt},
        {"0x", std::nullopt},
        {"$123456789", std::nullopt},
        {"0x000000001", std::nullopt},
        {"$G", std::nullopt},
        {"$-5", std::nullopt},
        {"0b1", std::nullopt},
        {"$$1", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: \"" + c.text + "\"");
        int32_t value = 12345;
        const bool ok = tryStrToInt(c.text, value);
        ASSERT_EQ(ok, c.expected.has_value());
        if (ok) {
            EXPECT_EQ(value, *c.expected);
            EXPECT_EQ(strToInt(c.text), *c.expected);
        } else {
            EXPECT_THROW(strToInt(c.text), ConvertError);
        }
    }
}

TEST(StrToInt, ErrorQuotesTheTextAsPassed) {
    try {
        strToInt(" 21500 ms");
        FAIL() << "no error";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "' 21500 ms' is not a valid integer value");
    }
    try {
        strToInt("");
        FAIL() << "no error";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
}

TEST(IntToText, DecimalAndUpperCaseHex) {
    EXPECT_EQ(intToStr(0), "0");
    EXPECT_EQ(intToStr(-57), "-57");
    EXPECT_EQ(intToStr(LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(intToHex(0), "0");
    EXPECT_EQ(intToHex(0, 0), "0");
    EXPECT_EQ(intToHex(255), "FF");
    EXPECT_EQ(intToHex(0xABC, 8), "00000ABC");
    EXPECT_EQ(intToHex(0x12345, 2), "12345");
    EXPECT_EQ(intToHex(UINT64_MAX), "FFFFFFFFFFFFFFFF");
}

struct FloatTextCase {
    long double value;
    const char* text;
};

TEST(FloatToStr, GeneralFormWithFifteenDigits) {
    const long double inf = std::numeric_limits<long double>::infinity();
    const FloatTextCase cases[] = {
        // The documented table.
        {0.0001, "0,0001"},
        {0.5, "0,5"},
        {1.0 / 3, "0,333333333333333"},
        {0.00001, "1E-5"},
        {1.0 / 7 * 1e-7, "1,42857142857143E-8"},
        {1e15, "1E15"},
        {1.5e20, "1,5E20"},
        // Zero, signs, integers.
        {0, "0"},
        {-0.0L, "0"},
        {1, "1"},
        {100, "100"},
        {-0.5, "-0,5"},
        {-1e15, "-1E15"},
        {123.456, "123,456"},
        {123456789012345, "123456789012345"},
        {1234567890123456, "1,23456789012346E15"},
        // Halves round away from zero, also where round-half-even would go down.
        {100000000000000.5L, "100000000000001"},
        {1000000000000005.0L, "1,00000000000001E15"},
        {1000000000000025.0L, "1,00000000000003E15"},
        {-1000000000000025.0L, "-1,00000000000003E15"},
        {0.1000000000000004999L, "0,1"},
        // Rounding decides the notation.
        {999999999999999.5L, "1E15"},
        {999999999999999.4L, "999999999999999"},
        {0.0001L - 1e-20L, "0,0001"},
        {0.000099999, "9,9999E-5"},
        {0.000123456789012345678L, "0,000123456789012346"},
        // The extended range.
        {1e100, "1E100"},
        {1e-100, "1E-100"},
        {1e4000L, "1E4000"},
        {LDBL_MAX, "1,18973149535723E4932"},
        {LDBL_TRUE_MIN, "3,64519953188247E-4951"},
        {std::nanl(""), "NAN"},
        {inf, "INF"},
        {-inf, "-INF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(floatToStr(c.value, ','), c.text);
    }
    EXPECT_EQ(floatToStr(0.0123L, '.'), "0.0123");
    EXPECT_EQ(floatToStr(2.5e-7L, '.'), "2.5E-7");
}

TEST(FloatToStr, IgnoresTheProcessLocale) {
    const char* previous = setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "de_DE"))
        GTEST_SKIP() << "no German locale installed";
    const std::string text = floatToStr(1.25L, '.');
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, "1.25");
}

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SystemDecimalSeparator, FollowsTheEnvironmentAndFallsBackToPoint) {
    {
        ScopedEnv all("LC_ALL", "C");
        EXPECT_EQ(systemDecimalSeparator(), '.');
    }
    {
        ScopedEnv all("LC_ALL", "xx_NOWHERE.UTF-8");
        EXPECT_EQ(systemDecimalSeparator(), '.');
    }
    const locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t{});
    if (german == locale_t{}) GTEST_SKIP() << "no German locale installed";
    freelocale(german);
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv numeric("LC_NUMERIC", "de_DE.UTF-8");
    EXPECT_EQ(systemDecimalSeparator(), ',');
}

TEST(TrimControl, RemovesCodesUpToSpaceAtBothEnds) {
    EXPECT_EQ(trimControl("\t a b \r\n"), "a b");
    EXPECT_EQ(trimControl(std::string_view("\0\x01x\x1f\x20", 5)), "x");
    EXPECT_EQ(trimControl(" \t\r\n"), "");
    EXPECT_EQ(trimControl(""), "");
    EXPECT_EQ(trimControl("\xC3\xA4 "), "\xC3\xA4");
    EXPECT_EQ(trimControl("\x7F"), "\x7F");
}

struct ParseCase {
    std::string text;
    FloatParse result;
    double value = 0;
};

TEST(TextToFloat, DataValueSyntaxRoundedToNearest) {
    const double denormMin = std::numeric_limits<double>::denorm_min();
    const ParseCase cases[] = {
        {"0.12", FloatParse::ok, 0.12},
        {"1.5E-2", FloatParse::ok, 0.015},
        {"0.15", FloatParse::ok, 0.15},
        {"-2.5", FloatParse::ok, -2.5},
        {"+2.5", FloatParse::ok, 2.5},
        {"5.", FloatParse::ok, 5},
        {".5", FloatParse::ok, 0.5},
        {"1e5", FloatParse::ok, 1e5},
        {"1E+5", FloatParse::ok, 1e5},
        {"1e-5", FloatParse::ok, 1e-5},
        {"0.1", FloatParse::ok, 0.1},
        {"1e23", FloatParse::ok, 1e23},
        {"9007199254740993", FloatParse::ok, 9007199254740992.0},
        {"9007199254740992e22", FloatParse::ok, 9007199254740992e22},
        {"0.000001e-16", FloatParse::ok, 1e-22},
        {"1e0000000000000000000000001", FloatParse::ok, 10},
        {"1" + std::string(400, '0') + "E-400", FloatParse::ok, 1.0},
        // No digits, or only zeros: zero whatever follows.
        {".", FloatParse::ok, 0},
        {"+", FloatParse::ok, 0},
        {"e5", FloatParse::ok, 0},
        {"00000", FloatParse::ok, 0},
        {"0e99999999999999999999", FloatParse::ok, 0},
        // Range.
        {"1.7976931348623157E308", FloatParse::ok, DBL_MAX},
        {"1.7976931348623159E308", FloatParse::overflow},
        {"1E400", FloatParse::overflow},
        {"-1E400", FloatParse::overflow},
        {"1e99999999999999999999", FloatParse::overflow},
        {"4.9406564584124654E-324", FloatParse::ok, denormMin},
        {"2.4703282292062328E-324", FloatParse::ok, denormMin},
        {"2.4703282292062327E-324", FloatParse::ok, 0},
        {"1E-400", FloatParse::ok, 0},
        {"1e-99999999999999999999", FloatParse::ok, 0},
        // Not the syntax.
        {"", FloatParse::invalid},
        {"1e", FloatParse::invalid},
        {"1e+", FloatParse::invalid},
        {"1.2.3", FloatParse::invalid},
        {"1,5", FloatParse::invalid},
        {" 1", FloatParse::invalid},
        {"1 ", FloatParse::invalid},
        {"1\t", FloatParse::invalid},
        {"--1", FloatParse::invalid},
        {"1e5.0", FloatParse::invalid},
        {"inf", FloatParse::invalid},
        {"nan", FloatParse::invalid},
        {"0x10", FloatParse::invalid},
        {"1d5", FloatParse::invalid},
        {std::string("1\0", 2), FloatParse::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: \"" + c.text.substr(0, 40) + "\"");
        double value = -777;
        ASSERT_EQ(textToFloat(c.text, value), c.result);
        if (c.result == FloatParse::ok) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, -777) << "value changed on failure";
        }
    }
    double negativeZero = 1;
    ASSERT_EQ(textToFloat("-0", negativeZero), FloatParse::ok);
    EXPECT_TRUE(std::signbit(negativeZero));
}

TEST(TextToFloat, AgreesWithStrtodAcrossDigitCountsAndExponents) {
    // Short tokens take an arithmetic shortcut; it must round exactly like strtod.
    const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    std::mt19937_64 random(7);
    for (int round = 0; round < 200000; ++round) {
        std::string token;
        const int intDigits = static_cast<int>(random() % 12);
        const int fracDigits = static_cast<int>(random() % 12);
        for (int k = 0; k < intDigits; ++k) token += static_cast<char>('0' + random() % 10);
        token += '.';
        for (int k = 0; k < fracDigits; ++k) token += static_cast<char>('0' + random() % 10);
        if (random() % 2) {
            token += 'e';
            token += std::to_string(static_cast<int>(random() % 61) - 30);
        }
        if (intDigits + fracDigits == 0) continue;
        SCOPED_TRACE(token);
        double value = 0;
        ASSERT_EQ(textToFloat(token, value), FloatParse::ok);
        ASSERT_EQ(value, strtod_l(token.c_str(), nullptr, c));
    }
    freelocale(c);
}

}  // namespace
}  // namespace vadrel
