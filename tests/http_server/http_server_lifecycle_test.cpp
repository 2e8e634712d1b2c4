// Creating, starting and tearing down the server, also in the orders a failed
// node start-up takes.
#include <ostream>

#include <gtest/gtest.h>

#include "http_test_server.h"

namespace http_server_test {
namespace {

// Sets no port, so the configuration's default applies. The base stays the fixture's and must
// outlive the server made from this.
HttpServerConfig localConfig(event_base* base) {
    HttpServerConfig config;
    config.bindAddress = "127.0.0.1";
    config.eventBase = base;
    return config;
}

// Each call has to cope with a server whose thread was never started; wait in particular must
// return although there is nothing to wait for.
TEST_F(HttpServerTest, NeverStartedServerStopsWaitsAndDestroys) {
    HttpServer* idle = http_server_create(localConfig(appBase));
    ASSERT_NE(nullptr, idle);
    http_server_stop(idle);
    http_server_wait(idle);
    http_server_destroy(idle);
}

// Does not wait for the listening message, so the stop may come before the new thread has entered
// its loop. A stop lost in that gap would leave wait hanging.
TEST_F(HttpServerTest, StopRightAfterStartEndsTheThread) {
    HttpServer* quick = http_server_create(localConfig(appBase));
    ASSERT_NE(nullptr, quick);
    ASSERT_EQ(0, http_server_start(quick));
    http_server_stop(quick);
    http_server_wait(quick);
    http_server_destroy(quick);
}

struct CreateFailure {
    const char* name;
    const char* bindAddress;
    bool secure;
    // The whole message with its line feed, which tells a failed bind from a failed socket
    // creation.
    const char* logged;
    friend std::ostream& operator<<(std::ostream& out, const CreateFailure& row) {
        return out << row.bindAddress << (row.secure ? " secure" : " plain");
    }
};

class HttpServerCreateFailure : public HttpServerTest, public ::testing::WithParamInterface<CreateFailure> {};

TEST_P(HttpServerCreateFailure, ReturnsNullAfterLogging) {
    HttpServerConfig config = localConfig(appBase);
    config.bindAddress = GetParam().bindAddress;
    config.secure = GetParam().secure;
    // A null result leaves nothing to destroy, and the fixture's own server member stays null, so
    // TearDown skips it.
    EXPECT_EQ(nullptr, http_server_create(config));
    EXPECT_TRUE(waitForLog(GetParam().logged, 1000)) << logText();
}

INSTANTIATE_TEST_SUITE_P(HttpServerLifecycle, HttpServerCreateFailure,
                         ::testing::Values(CreateFailure{"address_not_local", "10.9.8.7", false,
                                                         "Error binding HTTP server socket\n"},
                                           CreateFailure{"address_not_dotted", "not-an-address", false,
                                                         "Error binding HTTP server socket\n"},
                                           CreateFailure{"tls_without_certificate_files", "127.0.0.1", true,
                                                         "Error creating HTTP server socket\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace http_server_test
