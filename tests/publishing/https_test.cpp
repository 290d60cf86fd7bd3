// SPDX-License-Identifier: GPL-3.0-or-later
// HTTPS is verified: against a CA file of one's own, and refused when the server's certificate is
// not from a CA the client trusts. The server is a fake on 127.0.0.1 with a CA the test makes.
#include <gtest/gtest.h>

#include "delivery_loop.h"
#include "publishing/influx_sink.h"

namespace vadrel::publishing::testing {
namespace {

class Https : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!programExists("openssl")) GTEST_SKIP() << "openssl is not installed (scripts/setup)";
        const std::string log = dir_.file("openssl.log");
        auto file = [&](const char* name) { return dir_.file(name); };
        vadrel::testing::writeBytes(file("ext"), "subjectAltName=IP:127.0.0.1\n");
        ASSERT_TRUE(runToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", file("ca.key"),
                              "-out", file("ca.pem"), "-days", "2", "-subj", "/CN=Vadrel test CA"},
                             log));
        ASSERT_TRUE(
            runToEnd({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", file("server.key"), "-out", file("server.csr"), "-subj",
                      "/CN=127.0.0.1"},
                     log));
        ASSERT_TRUE(runToEnd({"openssl", "x509", "-req", "-in", file("server.csr"), "-CA",
                              file("ca.pem"), "-CAkey", file("ca.key"), "-CAcreateserial", "-out",
                              file("server.pem"), "-days", "2", "-extfile", file("ext")},
                             log));
        service_ = std::make_unique<FakeService>(true, file("server.pem"), file("server.key"));
        service_->answer(204, "");
    }
    InfluxSink sink(const std::string& caFile) {
        InfluxSettings settings;
        settings.writeUrl = service_->base("https") + "/api/v2/write?org=home&bucket=radiation";
        settings.token = "tok3n";
        settings.caFile = caFile;
        settings.timeout = 5s;
        return InfluxSink(settings);
    }
    vadrel::testing::TempDir dir_;
    std::unique_ptr<FakeService> service_;
};

TEST_F(Https, AServerFromTheGivenCaGetsTheV2WriteWithItsToken) {
    InfluxSink influx = sink(dir_.file("ca.pem"));
    auto messages = intervals(3, 1000, nowMs());
    Delivery delivery = influx.deliver(messages);
    EXPECT_EQ(delivery.problem, "");
    EXPECT_EQ(delivery.acknowledged, 3u);
    auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v2/write?org=home&bucket=radiation&precision=ms");
    EXPECT_EQ(requests[0].authorization, "Token_tok3n");
    EXPECT_EQ(requests[0].body, influxLine(messages[0]) + "\n" + influxLine(messages[1]) + "\n" +
                                    influxLine(messages[2]) + "\n");
}

TEST_F(Https, AServerTheSystemsCasDoNotKnowIsRefused) {
    InfluxSink influx = sink("");
    auto messages = intervals(3, 1000, nowMs());
    Delivery delivery = influx.deliver(messages);
    EXPECT_EQ(delivery.acknowledged, 0u);
    EXPECT_NE(delivery.problem.find("nicht erreichbar"), std::string::npos) << delivery.problem;
    EXPECT_NE(delivery.problem.find("certificate"), std::string::npos) << delivery.problem;
    EXPECT_EQ(delivery.problem.find("tok3n"), std::string::npos);
    EXPECT_TRUE(service_->requests().empty()) << "nothing is sent over an unverified connection";
}

}  // namespace
}  // namespace vadrel::publishing::testing
