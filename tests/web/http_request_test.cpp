// SPDX-License-Identifier: GPL-3.0-or-later
// The request head parser: what it takes, what it refuses and why, and how paths are decoded.
#include <gtest/gtest.h>

#include "web/http_request.h"

namespace vadrel::web {
namespace {

struct HeadCase {
    const char* what;
    std::string bytes;
    ParseResult result;
    std::string path = {};
};

TEST(RequestHead, ParsesOrRefusesEachHead) {
    const std::string big(9000, 'a');
    const HeadCase cases[] = {
        {"plain GET", "GET /api/state HTTP/1.1\r\nHost: x\r\n\r\n", ParseResult::complete,
         "/api/state"},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", ParseResult::complete, "/"},
        {"leading empty line", "\r\nGET / HTTP/1.1\r\n\r\n", ParseResult::complete, "/"},
        {"escaped path", "GET /recordings/a%20b.csv HTTP/1.1\r\n\r\n", ParseResult::complete,
         "/recordings/a b.csv"},
        {"encoded slash stays one character", "GET /recordings/..%2F..%2Fetc HTTP/1.1\r\n\r\n",
         ParseResult::complete, "/recordings/../../etc"},
        {"not yet ended", "GET / HTTP/1.1\r\nHost: x\r\n", ParseResult::incomplete},
        {"encoded NUL", "GET /a%00b HTTP/1.1\r\n\r\n", ParseResult::bad},
        {"raw NUL before the end", std::string("GET /a\0b HTTP/1.1\r\n", 19), ParseResult::bad},
        {"raw NUL in a header", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26),
         ParseResult::bad},
        {"bad escape", "GET /a%zz HTTP/1.1\r\n\r\n", ParseResult::bad},
        {"cut escape", "GET /a% HTTP/1.1\r\n\r\n", ParseResult::bad},
        {"absolute form", "GET http://x/ HTTP/1.1\r\n\r\n", ParseResult::bad},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", ParseResult::bad},
        {"no version", "GET /\r\n\r\n", ParseResult::bad},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", ParseResult::bad},
        {"space in header name", "GET / HTTP/1.1\r\nHo st: x\r\n\r\n", ParseResult::bad},
        {"huge header", "GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", ParseResult::tooLarge},
        {"huge head not ended", "GET / HTTP/1.1\r\nX: " + big, ParseResult::tooLarge},
        {"a body", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", ParseResult::tooLarge},
        {"chunked body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         ParseResult::tooLarge},
        {"empty body is fine", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ParseResult::complete,
         "/"},
    };
    for (const HeadCase& c : cases) {
        HttpRequest request;
        std::size_t consumed = 0;
        EXPECT_EQ(parseRequestHead(c.bytes, {}, request, consumed), c.result) << c.what;
        if (c.result == ParseResult::complete) {
            EXPECT_EQ(request.path, c.path) << c.what;
        }
    }
}

TEST(RequestHead, RefusesMoreHeadersThanTheLimit) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 65; ++i) head += "X-" + std::to_string(i) + ": 1\r\n";
    head += "\r\n";
    HttpRequest request;
    std::size_t consumed = 0;
    EXPECT_EQ(parseRequestHead(head, {}, request, consumed), ParseResult::tooLarge);
}

TEST(RequestHead, ConsumesOneHeadAndLeavesAPipelinedOne) {
    const std::string two = "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
    HttpRequest request;
    std::size_t consumed = 0;
    ASSERT_EQ(parseRequestHead(two, {}, request, consumed), ParseResult::complete);
    EXPECT_EQ(request.path, "/a");
    ASSERT_EQ(parseRequestHead(std::string_view(two).substr(consumed), {}, request, consumed),
              ParseResult::complete);
    EXPECT_EQ(request.path, "/b");
}

TEST(RequestHead, QueryValuesHeadersAndKeepAlive) {
    HttpRequest request;
    std::size_t consumed = 0;
    ASSERT_EQ(parseRequestHead(
                  "GET /api/intervals?x=1&since=2026-12-23T13%3A45%3A00.000Z&token="
                  "a%2Bb HTTP/1.1\r\nAUTHORIZATION:  Bearer t  \r\nConnection: Close\r\n\r\n",
                  {}, request, consumed),
              ParseResult::complete);
    std::string value;
    EXPECT_TRUE(request.queryValue("since", value));
    EXPECT_EQ(value, "2026-12-23T13:45:00.000Z");
    EXPECT_TRUE(request.queryValue("token", value));
    EXPECT_EQ(value, "a+b");
    EXPECT_FALSE(request.queryValue("sinc", value));
    EXPECT_EQ(request.header("authorization"), "Bearer t");
    EXPECT_FALSE(request.keepAlive());

    ASSERT_EQ(parseRequestHead("GET / HTTP/1.0\r\n\r\n", {}, request, consumed),
              ParseResult::complete);
    EXPECT_FALSE(request.keepAlive());
    ASSERT_EQ(parseRequestHead("GET / HTTP/1.1\r\n\r\n", {}, request, consumed),
              ParseResult::complete);
    EXPECT_TRUE(request.keepAlive());
}

}  // namespace
}  // namespace vadrel::web
